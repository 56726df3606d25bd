// veko2quorl: converts VEKO hemisphere analysis file pairs, listed on standard
// input, into the netCDF time series vekovol.nc.
#include "driver/veko2quorl.hpp"

int main() {
  veko::install_interrupt_handlers();
  fio::Io io;
  return veko::veko2quorl(io);
}
