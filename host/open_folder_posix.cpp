/*
 * Opens an existing folder in the desktop's default handler through GIO, turning the path
 * absolute, then UTF-8, then a file URI.
 */
#include <gio/gio.h>

#include <string>

#include "host/files.h"
#include "host/open_folder.h"
#include "host/text_encoding.h"

namespace kestrin {

bool OpenFolder(const Text& folder) {
  std::string path;
  if (!FileExists(folder) || !TextToUtf8(AbsolutePath(folder), &path)) return false;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (uri == nullptr) return false;
  GError* error = nullptr;
  // A GIO error is only freed; the result is whether the launch itself reported success.
  const bool opened = g_app_info_launch_default_for_uri(uri, nullptr, &error) != FALSE;
  if (error != nullptr) g_error_free(error);
  g_free(uri);
  return opened;
}

}  // namespace kestrin
