#include "readers/veko_groups.hpp"

#include <cstdlib>
#include <new>
#include <type_traits>

namespace veko {

// calloc hands out a block this large as fresh zero pages of the system without
// writing to them, and creates in it the VekoGroups (an aggregate, so no
// constructor has to run) with every byte zero, which is the groups' initial state.
static_assert(std::is_aggregate_v<VekoGroups> && std::is_trivially_destructible_v<VekoGroups>);

GroupsPtr new_groups() {
  auto* g = static_cast<VekoGroups*>(std::calloc(1, sizeof(VekoGroups)));
  if (!g) throw std::bad_alloc();
  return GroupsPtr(g);
}

void FreeGroups::operator()(VekoGroups* g) const { std::free(g); }

}  // namespace veko
