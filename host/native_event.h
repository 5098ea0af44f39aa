// A manual-reset event the system can wait on together with other handles.
// Only Windows has one; elsewhere these do nothing and give nullptr.
#pragma once

namespace kestrin {

void* CreateNativeEvent();
void SetNativeEvent(void* event);
void CloseNativeEvent(void* event);

}  // namespace kestrin
