#include "floor.hpp"

namespace bench {

extern const FloorFn kFloorAvx2;
extern const FloorFn kFloorAvx512;

FloorFn floor_for(palvex::Isa isa) {
  if (!palvex::isa_supported(isa)) return nullptr;
  switch (isa) {
    case palvex::Isa::kAvx2:
      return kFloorAvx2;
    case palvex::Isa::kAvx512:
      return kFloorAvx512;
    default:
      return nullptr;
  }
}

}  // namespace bench
