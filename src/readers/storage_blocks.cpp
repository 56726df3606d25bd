#include "readers/storage_blocks.hpp"

#include <cstdlib>
#include <new>
#include <type_traits>

namespace veko {

// calloc hands out a block this large as fresh zero pages of the system without
// writing to them, and creates in it the StorageBlocks (an aggregate, so no
// constructor has to run) with every byte zero, which is the blocks' initial state.
static_assert(std::is_aggregate_v<StorageBlocks> && std::is_trivially_destructible_v<StorageBlocks>);

StorageBlocksPtr new_storage_blocks() {
  auto* g = static_cast<StorageBlocks*>(std::calloc(1, sizeof(StorageBlocks)));
  if (!g) throw std::bad_alloc();
  return StorageBlocksPtr(g);
}

void FreeStorageBlocks::operator()(StorageBlocks* g) const { std::free(g); }

}  // namespace veko
