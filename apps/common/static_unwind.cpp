// Linked into the static programs only, with the linker wrapping libgcc's
// unwind-table registration (cmake/StaticLink.cmake): a static start file
// registers the program's unwind tables, and the first exception thrown
// would then sort every entry of them, some milliseconds. Unregistered, the
// unwinder finds an entry by the binary search table of PT_GNU_EH_FRAME, as
// in any dynamically linked program.
extern "C" {

// NOLINTNEXTLINE(bugprone-reserved-identifier)
void __wrap___register_frame_info(const void*, void*) {}

// NOLINTNEXTLINE(bugprone-reserved-identifier)
void* __wrap___deregister_frame_info(const void*) { return nullptr; }
}
