// SPDX-License-Identifier: Apache-2.0
#include "files/ElfReader.h"

#include <gelf.h>
#include <libelf.h>

#include <memory>

#include "text/HexText.h"

namespace qim {

namespace {

// Extracts the stored bytes of a linked ELF executable through libelf, one chunk for each loadable
// segment that has file content. looksLikeElf() tests only the magic bytes, while
// readElfSegments() checks the headers and bounds. Chunks collect in a local vector and move to
// the caller's only at the end, so an error return leaves that vector as it was and success
// replaces its content.
ImportProblem malformed(const std::string& why) {
  return {ImportProblemKind::ElfMalformed, 0, "the ELF file " + why};
}

// -1 asks for libelf's latest error, so call this straight after the failing call.
std::string libelfReason() {
  const char* text = elf_errmsg(-1);
  return text != nullptr ? text : "unknown libelf error";
}

struct ElfCloser {
  void operator()(Elf* e) const { elf_end(e); }
};

}  // namespace

bool looksLikeElf(const std::string& bytes) { return bytes.size() >= 4 && bytes.compare(0, 4, ELFMAG) == 0; }

ImportProblem readElfSegments(const std::string& bytes, std::vector<ImageChunk>& out) {
  // libelf requires this version call before its other functions.
  if (elf_version(EV_CURRENT) == EV_NONE) return malformed("cannot be read: libelf is too old");
  // libelf reads the image in place and may write to it: its own copy.
  std::string image = bytes;
  // Declared after image, so it is destroyed first and elf_end() runs while the buffer still
  // exists.
  std::unique_ptr<Elf, ElfCloser> elf(elf_memory(image.data(), image.size()));
  if (!elf || elf_kind(elf.get()) != ELF_K_ELF) return malformed("cannot be read: " + libelfReason());
  GElf_Ehdr header;
  if (gelf_getehdr(elf.get(), &header) == nullptr) return malformed("has no valid header: " + libelfReason());
  if (header.e_type == ET_REL)
    return malformed("is an object file, not an executable: only a linked executable says where its bytes belong");
  // Shared objects and position-independent executables (ET_DYN, type 3) end here too.
  if (header.e_type != ET_EXEC)
    return malformed("is not an executable (ELF type " + std::to_string(header.e_type) + ")");
  std::size_t count = 0;
  if (elf_getphdrnum(elf.get(), &count) != 0) return malformed("has no valid program headers: " + libelfReason());

  std::vector<ImageChunk> chunks;
  for (std::size_t i = 0; i < count; ++i) {
    GElf_Phdr segment;
    if (gelf_getphdr(elf.get(), int(i), &segment) == nullptr)
      return malformed("has a damaged program header " + std::to_string(i) + ": " + libelfReason());
    // A segment with no file bytes, such as one holding only zero-initialised data, has nothing to
    // store.
    if (segment.p_type != PT_LOAD || segment.p_filesz == 0) continue;
    const std::string where = "program header " + std::to_string(i);
    // Subtracting avoids a wrapping sum: offset 0x100 plus size 0xFFFFFFFFFFFFFFFF would wrap to
    // 0xFF and seem to fit.
    if (segment.p_offset > bytes.size() || segment.p_filesz > bytes.size() - segment.p_offset)
      return malformed("is cut short: the " + std::to_string(segment.p_filesz) + " bytes of " + where +
                       " at file offset " + std::to_string(segment.p_offset) + " run past its end (" +
                       std::to_string(bytes.size()) + " bytes)");
    ImageChunk chunk;
    // The physical address is where the bytes are stored. It differs from the virtual one for data
    // kept in flash but used in RAM.
    chunk.address = segment.p_paddr;
    chunk.where = where;
    chunk.bytes.assign(bytes.begin() + long(segment.p_offset), bytes.begin() + long(segment.p_offset + segment.p_filesz));
    chunks.push_back(std::move(chunk));
  }
  if (chunks.empty())
    return {ImportProblemKind::NoData, 0,
            "the ELF file has no loadable segment with bytes: the programmer would have nothing to store"};
  out = std::move(chunks);
  return {};
}

}  // namespace qim
