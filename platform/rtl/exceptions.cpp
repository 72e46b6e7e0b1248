/*
 * Builds the file-open error, with the file name in its message.
 */
#include "platform/rtl/exceptions.h"

namespace rtl {

EFOpenError EFOpenError::ForFile(const std::string& fileName) {
  return EFOpenError("ファイル " + fileName + " は開けません");
}

}  // namespace rtl
