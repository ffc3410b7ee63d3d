#pragma once
// What a C library allocates, held by a std::unique_ptr whose deleter is the
// library's own free function, so that every return path frees it once:
//
//   std::unique_ptr<GOptionContext, FreedBy<g_option_context_free>> context(g_option_context_new(nullptr));
//
// and out(owner) for a call that hands a new allocation back through a T**
// (a GError above all), inOut(owner) for one that also reads what is there.
// The desktop's names for GLib's types are in DesktopServices/GLibPointers.h.
#include <memory>

namespace platform {

template <auto Free>
struct FreedBy {
  template <class T>
  void operator()(T* pointer) const {
    Free(pointer);
  }
};

// Lends a call a pointer to fill (holding `lent` until then); the owner
// takes what it holds when the full expression ends.
template <class Owner>
class OutPointer {
 public:
  using Pointer = typename Owner::pointer;
  OutPointer(Owner& owner, Pointer lent) : owner_(owner), filled_(lent) {}
  OutPointer(const OutPointer&) = delete;
  OutPointer& operator=(const OutPointer&) = delete;
  ~OutPointer() { owner_.reset(filled_); }
  operator Pointer*() { return &filled_; }

 private:
  Owner& owner_;
  Pointer filled_;
};

// Filled from nothing; what the owner held before is freed.
//   GLibPtr<GError> error;
//   if (!g_key_file_load_from_file(keys, path, flags, out(error))) ... error->message
template <class Owner>
OutPointer<Owner> out(Owner& owner) {
  return OutPointer<Owner>(owner, nullptr);
}
// The call reads what the owner holds and may change it.
template <class Owner>
OutPointer<Owner> inOut(Owner& owner) {
  return OutPointer<Owner>(owner, owner.release());
}

}  // namespace platform
