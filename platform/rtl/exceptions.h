#pragma once
// The run time's exception family. Messages are UTF-8.

#include <exception>
#include <string>

namespace rtl {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  const std::string& Message() const noexcept { return FMessage; }
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};

class EConvertError : public Exception {
  using Exception::Exception;
};

// A value does not fit the type or range that receives it.
class ERangeError : public Exception {
 public:
  ERangeError() : Exception("範囲チェックエラー") {}
  using Exception::Exception;
};

// An integer product or sum overflowed.
class EIntOverflow : public Exception {
 public:
  EIntOverflow() : Exception("整数オーバーフロー") {}
  using Exception::Exception;
};

class EInOutError : public Exception {
  using Exception::Exception;
};

class EStreamError : public Exception {
  using Exception::Exception;
};

class EFOpenError : public EStreamError {
 public:
  // "ファイル %s は開けません" with the file name.
  static EFOpenError ForFile(const std::string& fileName);
  using EStreamError::EStreamError;
};

class EReadError : public EStreamError {
  using EStreamError::EStreamError;
};

}  // namespace rtl
