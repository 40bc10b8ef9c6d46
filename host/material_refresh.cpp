#include "host/material_refresh.h"

namespace kestrin {

void requestMaterialRefresh() {}

}  // namespace kestrin
