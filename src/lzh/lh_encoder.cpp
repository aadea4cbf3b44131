#include "lzh/lh_encoder.h"

namespace qovrim::lzh {

// Not yet written: every member is stored uncompressed until it is.
EncodeResult encode_lh(int /*dictionary_bits*/, ByteSource& /*in*/, ByteSink& /*out*/, std::uint64_t /*stop_after*/) {
  EncodeResult r;
  r.error = "compression is not available";
  return r;
}

}  // namespace qovrim::lzh
