/*
 * Builds the one message that what() returns from a file error's three parts.
 */
#include "errors.h"

#include <utility>

namespace velmora {

// The base is initialized first, so the message is joined before the strings are moved.
FileError::FileError(std::string path, std::string action, std::string reason)
    : std::runtime_error(path + ": " + action + ": " + reason),
      path_(std::move(path)),
      action_(std::move(action)),
      reason_(std::move(reason)) {}

}  // namespace velmora
