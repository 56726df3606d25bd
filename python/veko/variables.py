"""The variables of vekovol.nc in one place, for the readers (veko.open_pair), the
CF copy (veko.cf) and the tools: their order, the converter's long names (which
carry units), the quantities' long names without units, units and notes.

The names, their order and the converter's long names are the engine's, the
table the converter defines the file from.
"""

from typing import Optional

from . import _engine

COORD_FILE = "QWAN.data.magdat.nc"

# What the converter does not write: name: (the quantity's long name, units, note).
_QUANTITIES: dict[str, tuple[str, str, Optional[str]]] = {
    "ftime": ("fractional day of year", "1", "1.0 is 1 January 00:00 UT"),
    "cuspnclt": ("northern cusp magnetic colatitude", "radian",
                 "angle from the north magnetic pole"),
    "cuspnlon": ("northern cusp magnetic longitude from noon", "radian",
                 "magnetic longitude from the noon meridian, positive toward dusk"),
    "cuspsclt": ("southern cusp magnetic colatitude", "radian",
                 "angle from the south magnetic pole"),
    "cuspslon": ("southern cusp magnetic longitude from noon", "radian",
                 "magnetic longitude from the noon meridian, positive toward dusk"),
    "eflx": ("downward electron energy flux", "W m-2", None),
    "ekev": ("mean energy of the precipitating electrons", "keV", None),
    "poten": ("electric potential", "V", None),
}

_DEFINED = [name for name, _dims, _long_name in _engine.VARIABLES]
if sorted(_DEFINED) != sorted(_QUANTITIES):
    raise ImportError(f"veko.variables describes {sorted(_QUANTITIES)}, but the engine "
                      f"defines {sorted(_DEFINED)}")

# name: (the converter's long_name, the quantity's long name, units, note), in the
# order the converter defines them.
VARIABLES: dict[str, tuple[str, str, str, Optional[str]]] = {
    name: (long_name, *_QUANTITIES[name]) for name, _dims, long_name in _engine.VARIABLES}
# Each variable's dimensions in vekovol.nc.
DIMENSIONS: dict[str, tuple[str, ...]] = {name: tuple(dims) for name, dims, _ in _engine.VARIABLES}
VEKOVOL_VARIABLES = tuple(VARIABLES)

# The readers keep the converter's long names, with units and notes; ftime's note
# names the quantity, which its long name does not.
PAIR_VARIABLES: dict[str, tuple[str, str, Optional[str]]] = {
    name: (converter, units, f"{quantity}: {note}" if name == "ftime" else note)
    for name, (converter, quantity, units, note) in VARIABLES.items()}

# The CF copy takes the quantities' long names: the converter's carry units and call
# the energy flux a flux of electrons.
CF_VARIABLES: dict[str, tuple[str, str, Optional[str]]] = {
    name: (quantity, units, note)
    for name, (_converter, quantity, units, note) in VARIABLES.items()}

# The hemispheric power the copy adds, one variable per hemisphere.
CF_POWER: dict[str, tuple[str, str]] = {
    "hpn": ("northern hemispheric power", "north"),
    "hps": ("southern hemispheric power", "south"),
}
