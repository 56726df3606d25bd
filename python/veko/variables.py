"""The variables of vekovol.nc in one place, for the readers (veko.open_pair), the
CF copy (veko.cf) and the tools: their order, the converter's long names (which
carry units), the quantities' long names without units, units and notes.

The converter writes the same long names (src/output/output_file.cpp).
"""

COORD_FILE = "QWAN.data.magdat.nc"

# name: (the converter's long_name, the quantity's long name, units, note), in the
# order the converter defines them.
VARIABLES = {
    "ftime": ("time in fraction day-of-year", "fractional day of year", "1",
              "1.0 is 1 January 00:00 UT"),
    "cuspnclt": ("N cusp colatitude (radians)", "northern cusp magnetic colatitude", "radian",
                 "angle from the north magnetic pole"),
    "cuspnlon": ("N cusp longitude (radians)", "northern cusp magnetic longitude from noon",
                 "radian", "magnetic longitude from the noon meridian, positive toward dusk"),
    "cuspsclt": ("S cusp colatitude (radians)", "southern cusp magnetic colatitude", "radian",
                 "angle from the south magnetic pole"),
    "cuspslon": ("S cusp longitude (radians)", "southern cusp magnetic longitude from noon",
                 "radian", "magnetic longitude from the noon meridian, positive toward dusk"),
    "eflx": ("VEKO electron flux (W/m^2)", "downward electron energy flux", "W m-2", None),
    "ekev": ("VEKO electron energy (keV)", "mean energy of the precipitating electrons", "keV",
             None),
    "poten": ("VEKO potential (V)", "electric potential", "V", None),
}
VEKOVOL_VARIABLES = tuple(VARIABLES)

# The readers keep the converter's long names, with units and notes; ftime's note
# names the quantity, which its long name does not.
PAIR_VARIABLES = {
    name: (converter, units, f"{quantity}: {note}" if name == "ftime" else note)
    for name, (converter, quantity, units, note) in VARIABLES.items()}

# The CF copy takes the quantities' long names: the converter's carry units and call
# the energy flux a flux of electrons.
CF_VARIABLES = {name: (quantity, units, note)
                for name, (_converter, quantity, units, note) in VARIABLES.items()}

# The hemispheric power the copy adds, one variable per hemisphere.
CF_POWER = {
    "hpn": ("northern hemispheric power", "north"),
    "hps": ("southern hemispheric power", "south"),
}
