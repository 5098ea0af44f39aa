// The folder goes to the desktop's default handler of its file: address,
// through GIO. GIO is loaded at the first folder opened, not at the start:
// kestrin-cli opens a folder only when a notice is clicked, and GLib's start
// alone would add some 3 MiB to every daily check. The window has GIO loaded
// already (GTK), so there this costs a lookup.
#include <dlfcn.h>
#include <gio/gio.h>  // the functions' types only; nothing of it is linked

#include <string>

#include "host/files.h"
#include "desktop/open_folder.h"
#include "host/text_encoding.h"

namespace kestrin {
namespace {

struct Gio {
  decltype(&g_filename_to_uri) filenameToUri = nullptr;
  decltype(&g_app_info_launch_default_for_uri) launchDefaultForUri = nullptr;
  decltype(&g_error_free) errorFree = nullptr;
  decltype(&g_free) free = nullptr;
};

// Null when the library or one of its functions is missing.
const Gio* LoadGio() {
  static const Gio* const loaded = []() -> const Gio* {
    void* library = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);  // never closed
    if (library == nullptr) return nullptr;
    static Gio gio;
    // The handle's lookup reaches GLib's own functions too (its dependency).
    gio.filenameToUri =
        reinterpret_cast<decltype(gio.filenameToUri)>(dlsym(library, "g_filename_to_uri"));
    gio.launchDefaultForUri = reinterpret_cast<decltype(gio.launchDefaultForUri)>(
        dlsym(library, "g_app_info_launch_default_for_uri"));
    gio.errorFree = reinterpret_cast<decltype(gio.errorFree)>(dlsym(library, "g_error_free"));
    gio.free = reinterpret_cast<decltype(gio.free)>(dlsym(library, "g_free"));
    if (!gio.filenameToUri || !gio.launchDefaultForUri || !gio.errorFree || !gio.free)
      return nullptr;
    return &gio;
  }();
  return loaded;
}

}  // namespace

bool OpenFolder(const Text& folder) {
  std::string path;
  if (!FileExists(folder) || !TextToUtf8(AbsolutePath(folder), &path)) return false;
  const Gio* gio = LoadGio();
  if (gio == nullptr) return false;
  gchar* uri = gio->filenameToUri(path.c_str(), nullptr, nullptr);
  if (uri == nullptr) return false;
  GError* error = nullptr;
  const bool opened = gio->launchDefaultForUri(uri, nullptr, &error) != FALSE;
  if (error != nullptr) gio->errorFree(error);
  gio->free(uri);
  return opened;
}

}  // namespace kestrin
