#pragma once
// Why a stream's loop tags could not be written: one line for the user.

#include "platform/rtl/exceptions.h"

class ELoopTagError : public rtl::Exception {
  using rtl::Exception::Exception;
};
