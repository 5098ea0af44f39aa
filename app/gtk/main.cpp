// kestrin: the book download in its window.
#include "app/gtk/main_window.h"

int main(int argc, char** argv) { return kestrin::RunKestrinWindow(&argc, &argv, {}); }
