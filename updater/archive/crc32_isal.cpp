// ISA-L's CRC-32 uses the processor's carry-less multiplication: several times zlib's speed.
#include "crc32.h"

#include <isa-l/crc.h>

std::uint32_t crc32_after(std::uint32_t crc, std::span<const char> bytes) {
    return crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(bytes.data()),
                           bytes.size());
}
