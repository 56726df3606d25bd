// mkmagdat: writes the magnetic coordinate file QWAN.data.magdat.nc.
//
// The file gives, for each point of a geographic grid of 73 longitudes
// (-180 to 180 degrees every 5) by 38 latitudes (-90, then -87.5 to 87.5
// every 5, then 90), its magnetic latitude ALATM and magnetic longitude ALONM
// in radians, as variables (zjmxp2, zimxp1) of a classic netCDF file that
// also has the dimension zjmx (36).
//
// Magnetic coordinates are those of a tilted centred dipole whose north
// magnetic pole lies at geographic (--pole-lat, --pole-lon):
//   magnetic latitude  = 90 degrees minus the angle from the magnetic pole,
//                        clamped to [-pi/2, pi/2] as a double (a float file
//                        may round just beyond);
//   magnetic longitude = angle about the dipole axis, eastward, in (-pi, pi],
//                        zero on the magnetic meridian that contains the
//                        geographic south pole. The geographic north pole thus
//                        lies at magnetic longitude pi (180 degrees), and from
//                        the magnetic north pole, longitude 0 runs away from
//                        the geographic north pole. With the pole at 90 degrees
//                        latitude, the magnetic longitude is the geographic
//                        longitude minus --pole-lon.
//
// Options that change dimension lengths or leave a dimension or variable out
// exist to make broken files for tests of the reader.

#include <netcdf.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double rad = pi / 180.0;

const char* const usage_text =
    "Usage: mkmagdat [options]\n"
    "Writes the magnetic coordinate file (classic netCDF): dimensions zjmx,\n"
    "zimxp1, zjmxp2 and variables ALATM(zjmxp2, zimxp1), ALONM(zjmxp2, zimxp1),\n"
    "magnetic latitude and longitude in radians of a geographic grid of\n"
    "73 longitudes (-180..180 every 5 deg) x 38 latitudes (-90, -87.5..87.5\n"
    "every 5 deg, 90), from a centred dipole with the given north magnetic pole.\n"
    "Magnetic longitude lies in (-pi, pi], eastward, zero on the magnetic\n"
    "meridian through the geographic south pole (the geographic north pole is at\n"
    "magnetic longitude pi). Magnetic latitude is clamped to [-pi/2, pi/2].\n"
    "  --out FILE        output file (QWAN.data.magdat.nc)\n"
    "  --float           store the variables as float (default double)\n"
    "  --zjmx N          length of dimension zjmx (36)\n"
    "  --zimxp1 N        length of dimension zimxp1 (73); variables follow it\n"
    "  --zjmxp2 N        length of dimension zjmxp2 (38); variables follow it\n"
    "                    (rows past the 38th repeat the 90 deg row, columns past\n"
    "                    the 73rd continue every 5 deg)\n"
    "  --omit-dim NAME   leave dimension NAME out; variables over it use a\n"
    "                    dimension named alt_NAME of the same length instead\n"
    "  --omit-var NAME   leave variable NAME (ALATM or ALONM) out\n"
    "  --pole-lat DEG    geographic latitude of the north magnetic pole (80.65)\n"
    "  --pole-lon DEG    geographic longitude of the north magnetic pole (-72.68)\n"
    "  --help            this text\n";

[[noreturn]] void bad_usage(const std::string& msg) {
  std::fprintf(stderr, "mkmagdat: %s\n(try mkmagdat --help)\n", msg.c_str());
  std::exit(2);
}

struct Options {
  std::string out = "QWAN.data.magdat.nc";
  bool use_float = false;
  int zjmx = 36, zimxp1 = 73, zjmxp2 = 38;
  std::set<std::string> omit_dims, omit_vars;
  double pole_lat = 80.65, pole_lon = -72.68;
};

template <class T>
bool parse_number(std::string_view s, T& v) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int k = 1; k < argc; ++k) {
    std::string_view arg = argv[k];
    if (arg == "--help" || arg == "-h") {
      std::fputs(usage_text, stdout);
      std::exit(0);
    }
    if (arg == "--float") {
      o.use_float = true;
      continue;
    }
    if (arg.substr(0, 2) != "--") bad_usage("unexpected argument '" + std::string(arg) + "'");
    std::string_view name = arg.substr(2), value;
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    } else {
      if (k + 1 >= argc) bad_usage("option --" + std::string(name) + " needs a value");
      value = argv[++k];
    }
    const std::string opt = "--" + std::string(name), val(value);
    if (name == "out") {
      if (value.empty()) bad_usage("--out needs a file name");
      o.out = val;
    } else if (name == "zjmx" || name == "zimxp1" || name == "zjmxp2") {
      int n = 0;
      if (!parse_number(value, n) || n < 1 || n > 100000)
        bad_usage("bad " + opt + " '" + val + "' (want 1..100000)");
      (name == "zjmx" ? o.zjmx : name == "zimxp1" ? o.zimxp1 : o.zjmxp2) = n;
    } else if (name == "omit-dim") {
      if (val != "zjmx" && val != "zimxp1" && val != "zjmxp2")
        bad_usage("--omit-dim takes zjmx, zimxp1 or zjmxp2, not '" + val + "'");
      o.omit_dims.insert(val);
    } else if (name == "omit-var") {
      if (val != "ALATM" && val != "ALONM")
        bad_usage("--omit-var takes ALATM or ALONM, not '" + val + "'");
      o.omit_vars.insert(val);
    } else if (name == "pole-lat" || name == "pole-lon") {
      double d = 0;
      if (!parse_number(value, d) || !std::isfinite(d)) bad_usage("bad " + opt + " '" + val + "'");
      if (name == "pole-lat" && (d < -90.0 || d > 90.0)) bad_usage("--pole-lat must lie in -90..90");
      (name == "pole-lat" ? o.pole_lat : o.pole_lon) = d;
    } else {
      bad_usage("unknown option " + opt);
    }
  }
  return o;
}

/// Geographic latitude in degrees of file row k: the 38 rows of the grid,
/// and the 90 degree row again for any row past them.
double grid_lat(int k) {
  if (k == 0) return -90.0;
  if (k >= 37) return 90.0;
  return -87.5 + 5.0 * (k - 1);
}

double grid_lon(int i) { return -180.0 + 5.0 * i; }

/// Cosine of a latitude, exactly 0 at the poles so that pole points are exact.
double cos_lat(double lat_deg) { return std::fabs(lat_deg) == 90.0 ? 0.0 : std::cos(lat_deg * rad); }

struct Vec {
  double x, y, z;
};
double dot(const Vec& a, const Vec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

/// The dipole frame: z along the north magnetic pole, x in the meridian plane
/// of the poles pointing toward the far side from the geographic north pole
/// (so the geographic south pole has magnetic longitude 0), y = z cross x (east).
struct DipoleFrame {
  Vec x, y, z;
  DipoleFrame(double lat_deg, double lon_deg) {
    const double cl = cos_lat(lat_deg), sl = std::sin(lat_deg * rad), lo = lon_deg * rad;
    z = {cl * std::cos(lo), cl * std::sin(lo), sl};
    x = {sl * std::cos(lo), sl * std::sin(lo), -cl};
    y = {-std::sin(lo), std::cos(lo), 0.0};
  }
  void magnetic(double lat_deg, double lon_deg, double& mlat, double& mlon) const {
    const double cl = cos_lat(lat_deg), lo = lon_deg * rad;
    const Vec r{cl * std::cos(lo), cl * std::sin(lo), std::sin(lat_deg * rad)};
    const double px = dot(r, x), py = dot(r, y), pz = dot(r, z);
    // atan2 keeps full precision next to the magnetic poles, where asin of a
    // dot product near 1 would lose half the digits; the clamp guards the range.
    mlat = std::clamp(std::atan2(pz, std::hypot(px, py)), -pi / 2, pi / 2);
    mlon = std::atan2(py, px) + 0.0;  // + 0.0 turns -0 into 0
    if (mlon <= -pi) mlon = pi;
  }
};

bool check(int status, const char* what) {
  if (status == NC_NOERR) return true;
  std::fprintf(stderr, "mkmagdat: %s: %s\n", what, nc_strerror(status));
  return false;
}

int write_file(const Options& o) {
  int ncid = 0;
  if (!check(nc_create(o.out.c_str(), NC_CLOBBER, &ncid), ("creating " + o.out).c_str())) return 1;
  bool ok = true;
  auto def_dim = [&](const std::string& name, int len, bool used_by_vars) {
    int id = -1;
    if (o.omit_dims.count(name)) {
      if (!used_by_vars) return id;
      ok = ok && check(nc_def_dim(ncid, ("alt_" + name).c_str(), len, &id), "defining a dimension");
    } else {
      ok = ok && check(nc_def_dim(ncid, name.c_str(), len, &id), "defining a dimension");
    }
    return id;
  };
  def_dim("zjmx", o.zjmx, false);
  const int dim_lon = def_dim("zimxp1", o.zimxp1, true);
  const int dim_lat = def_dim("zjmxp2", o.zjmxp2, true);
  const int dims[2] = {dim_lat, dim_lon};
  const nc_type type = o.use_float ? NC_FLOAT : NC_DOUBLE;
  int var_lat = -1, var_lon = -1;
  if (ok && !o.omit_vars.count("ALATM"))
    ok = check(nc_def_var(ncid, "ALATM", type, 2, dims, &var_lat), "defining ALATM");
  if (ok && !o.omit_vars.count("ALONM"))
    ok = check(nc_def_var(ncid, "ALONM", type, 2, dims, &var_lon), "defining ALONM");
  if (ok) ok = check(nc_enddef(ncid), "leaving define mode");

  if (ok) {
    const std::size_t nlat = static_cast<std::size_t>(o.zjmxp2);
    const std::size_t nlon = static_cast<std::size_t>(o.zimxp1);
    std::vector<double> alat(nlat * nlon), alon(nlat * nlon);
    const DipoleFrame frame(o.pole_lat, o.pole_lon);
    for (std::size_t k = 0; k < nlat; ++k)
      for (std::size_t i = 0; i < nlon; ++i)
        frame.magnetic(grid_lat(int(k)), grid_lon(int(i)), alat[k * nlon + i], alon[k * nlon + i]);
    if (var_lat >= 0) ok = check(nc_put_var_double(ncid, var_lat, alat.data()), "writing ALATM") && ok;
    if (var_lon >= 0) ok = check(nc_put_var_double(ncid, var_lon, alon.data()), "writing ALONM") && ok;
  }
  ok = check(nc_close(ncid), "closing the file") && ok;
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  return write_file(parse_options(argc, argv));
}
