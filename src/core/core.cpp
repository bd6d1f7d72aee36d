// The core library; its units live in the files beside this one.
namespace core {
const char* libraryName() { return "core"; }
} // namespace core
