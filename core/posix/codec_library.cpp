// Where the codec is linked into the program, there is no library to hold.
#include "core/codec/codec.h"

namespace velmora {

CodecLibrary::CodecLibrary(const std::string& /*directory*/) {}
CodecLibrary::~CodecLibrary() = default;

}  // namespace velmora
