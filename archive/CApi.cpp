// The C interface of the library (include/vokra/vokra.h), on top of the C++ one.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "vokra/vokra.h"
#include "vokra/vokra.hpp"

namespace {

// Null options leave the C++ defaults in place. The message buffer is not converted here, because
// finish() writes to it directly.
vokra::Options optionsOf(const vokra_options* c) {
  vokra::Options o;
  if (!c) return o;
  o.level = c->level;
  o.memoryLimit = c->memory_limit;
  if (c->progress) {
    // One callback answers both: its result is the cancellation.
    auto cancel = std::make_shared<bool>(false);
    vokra_progress_fn fn = c->progress;
    void* user = c->user;
    // Both lambdas hold the same flag through the shared pointer, so it lives as long as either of
    // them. fn and user are captured by value, so neither lambda refers back to the caller's
    // struct.
    o.progress = [fn, user, cancel](const std::string& entry, uint64_t done) {
      // The flag is only ever set, never cleared: a later call that returns 0 does not undo a
      // cancellation.
      if (fn(user, entry.c_str(), done) != 0) *cancel = true;
    };
    o.cancelled = [cancel] { return *cancel; };
  }
  return o;
}

// Turns a C++ result into the C code and, on failure only, copies the message for the caller; on
// success the buffer stays untouched. The text is cut to leave room for the zero byte: with
// message_size 8, at most 7 characters are copied.
vokra_result finish(const vokra::Result& r, const vokra_options* c) {
  if (!r.ok() && c && c->message && c->message_size > 0) {
    size_t n = std::min(r.message.size(), c->message_size - 1);
    std::memcpy(c->message, r.message.data(), n);
    c->message[n] = 0;
  }
  // The number passes through unchanged, so the enumerators of vokra::ResultCode and vokra_result
  // must keep equal values.
  return vokra_result(int(r.code));
}

vokra_result outOfMemory(const vokra_options* c) {
  return finish(vokra::Result{vokra::ResultCode::OutOfMemory, "Out of memory\n"}, c);
}

// Hands the bytes over in malloc memory, which the caller releases with vokra_free(). An empty
// result still gets one byte, since malloc(0) may return null and would then be taken for lack of
// memory. When malloc fails, *out is null and *outSize is not written.
vokra_result copyOut(const std::vector<uint8_t>& bytes, uint8_t** out, size_t* outSize,
                     const vokra_options* c) {
  *out = static_cast<uint8_t*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
  if (!*out) return outOfMemory(c);
  if (!bytes.empty()) std::memcpy(*out, bytes.data(), bytes.size());
  *outSize = bytes.size();
  return VOKRA_OK;
}

// Memory that cannot be had while the C++ interface is called (its own
// failures come back as results) is the C caller's out-of-memory result.
template <typename Call>
vokra_result guarded(const vokra_options* c, Call&& call) {
  // The copies of names and input bytes are made inside call(), so a failed allocation there also
  // becomes a result code instead of an exception crossing into C.
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return outOfMemory(c);
  }
}

// A buffer in, a buffer from malloc out, through one of the C++ buffer calls.
using BufferFunction = vokra::Result (*)(const std::vector<uint8_t>&, std::vector<uint8_t>&,
                                         const vokra::Options&);
vokra_result bufferCall(BufferFunction call, const uint8_t* data, size_t size, uint8_t** out,
                        size_t* outSize, const vokra_options* c) {
  return guarded(c, [&] {
    // The input is copied in full, so the call needs memory for it beside the result. A null
    // pointer with size 0 gives an empty vector.
    std::vector<uint8_t> in(data, data + size), result;
    vokra::Result r = call(in, result, optionsOf(c));
    // When the call itself fails, neither *out nor *outSize is written, so the caller must look at
    // the result code first.
    return r.ok() ? copyOut(result, out, outSize, c) : finish(r, c);
  });
}

}  // namespace

extern "C" {

void vokra_options_init(vokra_options* options) { *options = vokra_options{}; }

const char* vokra_library_version(void) { return vokra::libraryVersion(); }
const char* vokra_format_version(void) { return vokra::formatVersion(); }

vokra_result vokra_create_archive(const char* archive_path, const char* const* files,
                                  size_t file_count, const vokra_options* options) {
  return guarded(options, [&] {
    std::vector<std::string> names(files, files + file_count);
    return finish(vokra::createArchive(archive_path, names, optionsOf(options)), options);
  });
}

vokra_result vokra_extract_archive(const char* archive_path, const char* directory,
                                   const vokra_options* options) {
  return guarded(options, [&] {
    return finish(
        vokra::extractArchive(archive_path, directory ? directory : "", optionsOf(options)),
        options);
  });
}

vokra_result vokra_test_archive(const char* archive_path, const vokra_options* options) {
  return guarded(options, [&] {
    return finish(vokra::testArchive(archive_path, optionsOf(options)), options);
  });
}

vokra_result vokra_compress_buffer(const uint8_t* data, size_t size, uint8_t** out,
                                   size_t* out_size, const vokra_options* options) {
  return bufferCall(vokra::compressBuffer, data, size, out, out_size, options);
}

vokra_result vokra_decompress_buffer(const uint8_t* archive, size_t size, uint8_t** out,
                                     size_t* out_size, const vokra_options* options) {
  return bufferCall(vokra::decompressBuffer, archive, size, out, out_size, options);
}

// The counterpart of the malloc in copyOut(); null is allowed, as for free().
void vokra_free(void* buffer) { std::free(buffer); }

}  // extern "C"
