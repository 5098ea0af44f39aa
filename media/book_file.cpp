#include "media/book_file.h"

namespace kestrin {

BookFileResult WriteBookFile(const BookFileRequest&) {
  BookFileResult result;
  result.error = "无法合并：尚未实现";
  return result;
}

}  // namespace kestrin
