/*
 * Resolves the cursor functions at construction; `connection` stays 0 when no function can supply
 * it.
 */
#include "cursor/system_cursor.h"

namespace vistrel {

SystemCursor::SystemCursor(CursorServices& services)
    : isVisibleFn(services.cursorIsVisibleFunction()), seedFn(services.currentCursorSeedFunction()) {
    if (const auto mainConnection = services.mainConnectionFunction()) connection = mainConnection();
}

}  // namespace vistrel
