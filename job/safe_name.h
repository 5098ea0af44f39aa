// A book title made fit to be a folder name on either system.
#pragma once

#include "text/text.h"

namespace kestrin {

// Steps by characters (a two-byte character whose second byte is 0x5C or 0x7C
// stays whole): / \ : * ? " < > | and the bytes 0x00-0x1F and 0x7F become "_",
// and so does a byte pair that is not a code page 936 character; leading
// spaces and trailing spaces and dots (ASCII and full-width spaces) go; a name
// that is then empty, "." or ".." becomes "_"; a reserved device name (CON,
// PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$, any case, alone or before a
// ".") gets "_" in front; a character the system cannot convert becomes "_";
// cut on a character boundary to at most 200 bytes and to what the file
// system takes in one name (host/files.h: 255 UTF-8 bytes on Linux).
// An empty title stays empty: the files then go straight into the folder above.
Text SafeFolderName(const Text& title);

// SafeFolderName for a file: the name cut so that it still fits with
// `extension` (ASCII, ".m4b") after it, then the extension. Empty for an
// empty title. A device name with an extension ("CON.m4b") is as reserved.
Text SafeFileName(const Text& title, const Text& extension);

inline constexpr int kMaxFolderNameBytes = 200;

}  // namespace kestrin
