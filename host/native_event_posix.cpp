/*
 * On Linux no event exists: nothing is made, set or closed.
 */
#include "host/native_event.h"

namespace kestrin {

void* CreateNativeEvent() { return nullptr; }
void SetNativeEvent(void*) {}
void CloseNativeEvent(void*) {}

}  // namespace kestrin
