// The one exception family of the system. Every error carries its message
// text (UTF-8); the job runner writes that text into the error file, so the
// text is the contract, and the class only says what kind of failure it was.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace lapora {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }
  void SetMessage(std::string m) { message_ = std::move(m); }
  // Name of the class as scripts see it (for `E.ClassName` and `except on`).
  virtual const char* ClassName() const noexcept { return "Exception"; }

 private:
  std::string message_;
};

#define LAPORA_DECLARE_ERROR(Name, Base)                                   \
  class Name : public Base {                                                \
   public:                                                                  \
    using Base::Base;                                                       \
    const char* ClassName() const noexcept override { return #Name; }       \
  }

LAPORA_DECLARE_ERROR(EConvertError, Exception);     // text that is not a number/date
LAPORA_DECLARE_ERROR(EVariantError, Exception);     // variant kinds that do not convert
LAPORA_DECLARE_ERROR(EMathError, Exception);
LAPORA_DECLARE_ERROR(EZeroDivide, EMathError);      // real division by zero
LAPORA_DECLARE_ERROR(EInvalidOp, EMathError);       // 0/0 and similar
LAPORA_DECLARE_ERROR(EOverflow, EMathError);
LAPORA_DECLARE_ERROR(EIntError, Exception);
LAPORA_DECLARE_ERROR(EDivByZero, EIntError);       // integer div/mod by zero
LAPORA_DECLARE_ERROR(EIntOverflow, EIntError);
LAPORA_DECLARE_ERROR(ERangeError, EIntError);
LAPORA_DECLARE_ERROR(EStreamError, Exception);
LAPORA_DECLARE_ERROR(EFileError, EStreamError);     // a file that cannot be opened or written
LAPORA_DECLARE_ERROR(EReadError, EStreamError);
LAPORA_DECLARE_ERROR(EListError, Exception);        // index out of bounds in lists
LAPORA_DECLARE_ERROR(EAbort, Exception);            // silent abort
LAPORA_DECLARE_ERROR(EInvalidCast, Exception);      // an object cast to a class it does not belong to

}  // namespace lapora
