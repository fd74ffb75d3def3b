/*
 * Turns a tree of registry keys into one flat string of bytes and back. PutKey writes a key and
 * then its subkeys by recursion; ReadKeyBody mirrors it field for field, so a change of order in
 * one must be made in the other. TReader carries the read position through the recursion, and the
 * first failed read ends the decode. What was read by then stays in the caller's tree, and
 * Normalise sorts it before DecodeRegistry returns.
 */
#include "platform/registry_format.h"

#include <algorithm>

#include "platform/ascii.h"
#include "platform/byte_order.h"

namespace vt::platform {

namespace {

constexpr std::string_view kMagic{"VTREG1\r\n", 8};

void PutU32(std::string& out, uint32_t value) {
  AppendLittleEndian(out, value, 4);
}

void PutText(std::string& out, std::string_view text) {
  PutU32(out, static_cast<uint32_t>(text.size()));
  out.append(text);
}

void PutKey(std::string& out, const TRegKeyNode& key) {
  PutText(out, key.name);
  PutU32(out, static_cast<uint32_t>(key.values.size()));
  for (const TRegValueEntry& value : key.values) {
    PutText(out, value.name);
    PutU32(out, value.type);
    PutText(out, value.data);
  }
  PutU32(out, static_cast<uint32_t>(key.subkeys.size()));
  for (const auto& subkey : key.subkeys) PutKey(out, *subkey);
}

class TReader {
 public:
  explicit TReader(std::string_view bytes) : bytes_(bytes) {}

  bool U32(uint32_t& value) {
    // position_ never passes the end of bytes_, so the unsigned subtraction here and in Text
    // cannot wrap.
    if (bytes_.size() - position_ < 4) return false;
    value = ReadLittleEndian32(bytes_.data() + position_);
    position_ += 4;
    return true;
  }

  bool Text(std::string& text) {
    uint32_t length = 0;
    if (!U32(length) || bytes_.size() - position_ < length) return false;
    text.assign(bytes_.substr(position_, length));
    position_ += length;
    return true;
  }

  bool Skip(std::string_view expected) {
    if (bytes_.substr(position_, expected.size()) != expected) return false;
    position_ += expected.size();
    return true;
  }

  bool AtEnd() const { return position_ == bytes_.size(); }

 private:
  std::string_view bytes_;
  size_t position_ = 0;
};

// Each count is checked against what is left before anything is reserved, so
// a damaged count cannot make us allocate more than the file holds.
bool ReadKeyBody(TReader& reader, TRegKeyNode& key, int depth) {
  uint32_t valueCount = 0;
  if (!reader.U32(valueCount)) return false;
  for (uint32_t i = 0; i < valueCount; ++i) {
    TRegValueEntry value;
    // A value is added only once its name, type and data have all been read, so a cut inside the
    // data drops the whole value.
    if (!reader.Text(value.name) || !reader.U32(value.type) || !reader.Text(value.data)) return false;
    key.values.push_back(std::move(value));
  }
  uint32_t subkeyCount = 0;
  if (!reader.U32(subkeyCount)) return false;
  for (uint32_t i = 0; i < subkeyCount; ++i) {
    // The root is at depth 0, so a key at depth 512 is still read and one at 513 ends the decode;
    // this bounds the recursion.
    if (depth + 1 > kMaxRegistryDepth) return false;
    auto subkey = std::make_unique<TRegKeyNode>();
    if (!reader.Text(subkey->name)) return false;
    TRegKeyNode* placed = subkey.get();
    // The key joins the tree before its body is read, so values found ahead of any damage are
    // kept.
    key.subkeys.push_back(std::move(subkey));
    if (!ReadKeyBody(reader, *placed, depth + 1)) return false;
  }
  return true;
}

// A damaged file may hold keys out of order or twice; lookups rely on the
// order, so it is restored (the first of two equal names wins).
void Normalise(TRegKeyNode& key) {
  // The sort must be stable: equal names stay in file order, and unique then keeps the first. The
  // later key is dropped with its contents, not merged.
  std::stable_sort(key.subkeys.begin(), key.subkeys.end(),
                   [](const auto& a, const auto& b) { return RegNameLess(a->name, b->name); });
  key.subkeys.erase(std::unique(key.subkeys.begin(), key.subkeys.end(),
                                [](const auto& a, const auto& b) { return RegNamesEqual(a->name, b->name); }),
                    key.subkeys.end());
  for (auto& subkey : key.subkeys) Normalise(*subkey);
}

}  // namespace

bool RegNamesEqual(std::string_view a, std::string_view b) {
  return EqualNoCase(a, b);
}

bool RegNameLess(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // Comparing as unsigned puts bytes from 0x80 up after ASCII whether or not char is signed.
    // Folding to lower case puts "_" (0x5F) before "A", which counts as 0x61.
    return static_cast<unsigned char>(LowerAsciiChar(x)) < static_cast<unsigned char>(LowerAsciiChar(y));
  });
}

std::string EncodeRegistry(const TRegKeyNode& root) {
  std::string out(kMagic);
  PutKey(out, root);
  return out;
}

bool DecodeRegistry(std::string_view bytes, TRegKeyNode& root) {
  TReader reader(bytes);
  std::string rootName;
  bool whole = reader.Skip(kMagic) && reader.Text(rootName) && rootName.empty() && ReadKeyBody(reader, root, 0) &&
               reader.AtEnd();
  Normalise(root);
  return whole;
}

}  // namespace vt::platform
