// kestrin: the book download in its window.
#include "app/gtk/main_window.h"

int main() { return kestrin::RunMainWindow(kestrin::BookDownloadOptions()); }
