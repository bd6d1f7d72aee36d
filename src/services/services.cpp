// The services library; its units live in the files beside this one.
namespace services {
const char* libraryName() { return "services"; }
} // namespace services
