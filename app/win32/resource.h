// Resource ids shared by the .rc files and the code.
#pragma once

#define IDI_KESTRIN 1
