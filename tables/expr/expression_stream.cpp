/*
 * Turns an expression tree into a flat run of length-prefixed records and back. The writer
 * computes record lengths to know where each sub-tree will lie, writes the sub-trees first and
 * then the parent's record with its offsets filled in. The reader goes through the bytes once,
 * takes offsets as presence flags and checks lengths before using them. LinkExpressionArguments
 * prepares a tree for the linked form, which has no argument list, by moving arguments into
 * operand links. Writing stores offsets and positions in the nodes, so it changes the tree.
 */
#include "tables/expr/expression_stream.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "tables/errors/engine_error.h"

namespace vt::tables {

namespace {

constexpr std::string_view kBadStream = "Invalid expression stream";
constexpr std::string_view kCannotLink = "Expression cannot be written in the linked form";

// Items of a record apart from the three of variable length, each with its
// 4-byte length: Kind, Code, OptLevel, FieldNo, DataSize, IsNull,
// PartialLength, NoCase, DataType, SubType, Scale, LeftOffset, RightOffset.
constexpr int64_t kFixedItemBytes = 13 * 4 + 1 + 1 + 1 + 2 + 4 + 1 + 4 + 1 + 1 + 1 + 1 + 4 + 4;
// Two items, the argument count and ArgsOffset, each a 4-byte length and a 4-byte number. With 78
// fixed bytes and three 4-byte lengths, the smallest argument record is 78 + 12 + 16 = 106 bytes.
// The linked tail has one item, which gives 98.
constexpr int64_t kArgumentTailBytes = 4 + 4 + 4 + 4;
constexpr int64_t kLinkedTailBytes = 4 + 4;
// The smallest record: empty texts and value.
constexpr int64_t kMinRecordBytes = kFixedItemBytes + 3 * 4 + kArgumentTailBytes;

[[noreturn]] void RaiseBadStream() {
  RaiseEngineError(VTDB_REMOTEINVREQUEST, {}, {}, {}, {}, {}, {}, kBadStream);
}

int32_t StoredValueSize(const TExpToken& node) {
  return node.DataSize > 0 ? node.DataSize : 0;
}

// Has to match WriteRecord byte for byte, since WriteTree places the first sub-tree at this
// distance before the record exists. A column with text and name "A" and no value takes 78 + 12 +
// 2 + 16 = 108 bytes. A null node counts as a record with empty texts and value.
int64_t RecordLength(const TExpToken* node, bool linked) {
  int64_t variable =
      node == nullptr ? 0 : static_cast<int64_t>(node->Text.size() + node->ColumnName.size()) + StoredValueSize(*node);
  return kFixedItemBytes + 3 * 4 + variable + (linked ? kLinkedTailBytes : kArgumentTailBytes);
}

class TStreamWriter {
 public:
  TStreamWriter(std::vector<uint8_t>& buffer, bool linked) : buffer_(buffer), linked_(linked) {}

  // Lays out the sub-tree at `position` and returns where it ends. An empty
  // node (an empty argument entry) is a record of kind 0.
  int64_t WriteTree(TExpToken* node, int64_t position) {
    int64_t end = position + RecordLength(node, linked_);
    if (node == nullptr) {
      TExpToken empty;
      empty.DataSize = 0;
      WriteRecord(empty, position, 0);
      return end;
    }
    node->WritePos = static_cast<int32_t>(position);
    node->LeftOffset = node->RightOffset = node->ThirdOffset = node->ArgsOffset = 0;
    if (node->Left != nullptr) {
      // Each offset is noted before its sub-tree is written, and `end` then moves past it, so
      // siblings lie back to back. The reader depends on this because it reads them in sequence.
      node->LeftOffset = CheckedOffset(end);
      end = WriteTree(node->Left, end);
    }
    if (node->Right != nullptr) {
      node->RightOffset = CheckedOffset(end);
      end = WriteTree(node->Right, end);
    }
    if (linked_) {
      if (node->Third != nullptr) {
        node->ThirdOffset = CheckedOffset(end);
        end = WriteTree(node->Third, end);
      }
    } else if (!node->Args.empty()) {
      node->ArgsOffset = CheckedOffset(end);
      for (TExpToken* argument : node->Args) end = WriteTree(argument, end);
    }
    // Comes last because the record holds the offsets set above. The sub-trees have by then grown
    // the buffer, and this fills the gap left for the node.
    WriteRecord(*node, position, static_cast<uint32_t>(node->Args.size()));
    return end;
  }

 private:
  // Offsets are signed 32-bit numbers in the stream, while positions are computed in 64 bits, so a
  // tree that is too large is noticed here instead of wrapping.
  static int32_t CheckedOffset(int64_t position) {
    if (position > INT32_MAX) throw std::length_error("expression stream too long");
    return static_cast<int32_t>(position);
  }

  void Reserve(int64_t end) {
    CheckedOffset(end);
    if (buffer_.size() < static_cast<size_t>(end)) buffer_.resize(static_cast<size_t>(end), 0);
  }

  void PutBytes(const void* data, uint32_t length) {
    StoreStoredValue<uint32_t>(&buffer_[cursor_], length);
    cursor_ += 4;
    if (length > 0) std::memcpy(&buffer_[cursor_], data, length);
    cursor_ += length;
  }

  template <typename T>
  void PutNumber(T value) {
    uint8_t bytes[sizeof(T)];
    StoreStoredValue<T>(bytes, value);
    PutBytes(bytes, sizeof(T));
  }

  void WriteRecord(const TExpToken& node, int64_t position, uint32_t argumentCount) {
    Reserve(position + RecordLength(&node, linked_));
    cursor_ = static_cast<size_t>(position);
    PutBytes(node.Text.data(), static_cast<uint32_t>(node.Text.size()));
    PutNumber<uint8_t>(node.Kind);
    PutNumber<uint8_t>(node.Code);
    PutNumber<uint8_t>(node.OptLevel);
    PutBytes(node.ColumnName.data(), static_cast<uint32_t>(node.ColumnName.size()));
    PutNumber<uint16_t>(node.FieldNo);
    PutNumber<int32_t>(StoredValueSize(node));
    // A value shorter than its declared size (a bound column not yet
    // fetched) is written padded with zeros.
    auto valueSize = static_cast<uint32_t>(StoredValueSize(node));
    StoreStoredValue<uint32_t>(&buffer_[cursor_], valueSize);
    cursor_ += 4;
    // A reused buffer may still hold earlier bytes, so the padding has to be cleared. With
    // DataSize 8 and a capacity of 4, four bytes are copied and four stay zero.
    std::memset(&buffer_[cursor_], 0, valueSize);
    if (node.Value != nullptr) {
      std::memcpy(&buffer_[cursor_], node.Value, std::min<size_t>(valueSize, static_cast<size_t>(node.ValueCapacity)));
    }
    cursor_ += valueSize;
    PutNumber<uint8_t>(node.IsNull);
    PutNumber<int32_t>(node.PartialLength);
    PutNumber<uint8_t>(node.NoCase);
    PutNumber<uint8_t>(node.DataType);
    PutNumber<uint8_t>(node.SubType);
    PutNumber<uint8_t>(node.Scale);
    PutNumber<int32_t>(node.LeftOffset);
    PutNumber<int32_t>(node.RightOffset);
    if (linked_) {
      PutNumber<int32_t>(node.ThirdOffset);
    } else {
      PutNumber<uint32_t>(argumentCount);
      PutNumber<int32_t>(node.ArgsOffset);
    }
  }

  std::vector<uint8_t>& buffer_;
  bool linked_;
  size_t cursor_ = 0;
};

int32_t WriteTreeForm(TExpToken* root, std::vector<uint8_t>& buffer, bool linked) {
  if (root == nullptr) return 0;
  TStreamWriter writer(buffer, linked);
  return static_cast<int32_t>(writer.WriteTree(root, 0));
}

// Reads the argument form only. `position_` only moves forward and stays within the buffer, which
// the subtractions in TakeItem and ReadTree need so that they cannot wrap around.
class TStreamReader {
 public:
  explicit TStreamReader(std::span<const uint8_t> buffer) : buffer_(buffer) {}

  // Reads the sub-tree at the current position into `node` (which owns
  // what it reads as soon as it is linked, so a raise releases it all).
  TExpTree ReadTree(int depth) {
    // Bounds the recursion whatever the bytes say. The root is depth 0, so depth 256 still passes
    // and 257 raises.
    if (depth > kMaxStreamDepth) RaiseBadStream();
    TExpTree node = NewExpTree();
    node->ReadPos = static_cast<int32_t>(position_);
    uint32_t argumentCount = ReadRecord(*node);
    // The order has to follow the writer's: left, right, arguments. An offset is not compared with
    // `position_`; non-zero just means that a record comes next.
    if (node->LeftOffset != 0) node->Left = ReadTree(depth + 1).release();
    if (node->RightOffset != 0) node->Right = ReadTree(depth + 1).release();
    if (node->ArgsOffset != 0) {
      // Every argument takes at least one record: a count beyond what the
      // rest of the buffer can hold is corrupt.
      if (argumentCount > (buffer_.size() - position_) / kMinRecordBytes) RaiseBadStream();
      // Entries start as null, so a raise part-way through leaves only empty or owned entries for
      // `node` to release.
      node->Args.assign(argumentCount, nullptr);
      for (uint32_t i = 0; i < argumentCount; ++i) {
        TExpTree argument = ReadTree(depth + 1);
        // Kind 0 marks an empty argument entry.
        if (argument->Kind != 0) node->Args[i] = argument.release();
      }
    } else if (argumentCount > 0) {
      RaiseBadStream();
    }
    return node;
  }

  size_t Position() const { return position_; }

 private:
  std::span<const uint8_t> TakeItem() {
    if (buffer_.size() - position_ < 4) RaiseBadStream();
    uint32_t length = LoadStoredValue<uint32_t>(&buffer_[position_]);
    position_ += 4;
    if (length > buffer_.size() - position_) RaiseBadStream();
    auto item = buffer_.subspan(position_, length);
    position_ += length;
    return item;
  }

  template <typename T>
  T TakeNumber() {
    auto item = TakeItem();
    if (item.size() != sizeof(T)) RaiseBadStream();
    return LoadStoredValue<T>(item.data());
  }

  std::string TakeText(size_t limit) {
    auto item = TakeItem();
    if (item.size() > limit) RaiseBadStream();
    return std::string(reinterpret_cast<const char*>(item.data()), item.size());
  }

  uint32_t ReadRecord(TExpToken& node) {
    node.Text = TakeText(SIZE_MAX);
    node.Kind = TakeNumber<uint8_t>();
    node.Code = TakeNumber<uint8_t>();
    node.OptLevel = TakeNumber<uint8_t>();
    node.ColumnName = TakeText(255);
    node.FieldNo = TakeNumber<uint16_t>();
    int32_t dataSize = TakeNumber<int32_t>();
    if (dataSize < 0) RaiseBadStream();
    auto value = TakeItem();
    // The size is present twice, as DataSize and as the item's length. Both must agree before
    // SetDataSize, so the value buffer is sized from bytes that did arrive.
    if (static_cast<int64_t>(value.size()) != (dataSize > 0 ? dataSize : 0)) RaiseBadStream();
    node.SetDataSize(dataSize);
    if (!value.empty()) std::memcpy(node.Value, value.data(), value.size());
    node.IsNull = TakeNumber<uint8_t>();
    node.PartialLength = TakeNumber<int32_t>();
    node.NoCase = TakeNumber<uint8_t>();
    node.DataType = TakeNumber<uint8_t>();
    node.SubType = TakeNumber<uint8_t>();
    node.Scale = TakeNumber<uint8_t>();
    node.LeftOffset = TakeNumber<int32_t>();
    node.RightOffset = TakeNumber<int32_t>();
    uint32_t argumentCount = TakeNumber<uint32_t>();
    node.ArgsOffset = TakeNumber<int32_t>();
    return argumentCount;
  }

  std::span<const uint8_t> buffer_;
  size_t position_ = 0;
};

}  // namespace

int32_t WriteExpressionTree(TExpToken* root, std::vector<uint8_t>& buffer) {
  return WriteTreeForm(root, buffer, false);
}

int32_t WriteLinkedExpressionTree(TExpToken* root, std::vector<uint8_t>& buffer) {
  return WriteTreeForm(root, buffer, true);
}

int32_t ReadExpressionTree(std::span<const uint8_t> buffer, TExpToken*& root) {
  FreeExpression(root);
  TStreamReader reader(buffer);
  // Held here until the whole tree is read; a raise releases it and `root` is not assigned.
  TExpTree tree = reader.ReadTree(0);
  root = tree.release();
  return static_cast<int32_t>(reader.Position());
}

void LinkExpressionArguments(TExpToken* root) {
  if (root == nullptr) return;
  if (root->Kind == kKindUnary || root->Kind == kKindBinary) {
    LinkExpressionArguments(root->Left);
    LinkExpressionArguments(root->Right);
    return;
  }
  if ((root->Kind != kKindFunction && root->Kind != kKindPredicate) || root->Args.empty()) return;
  uint8_t code = root->Code;
  auto arg = [&](size_t i) { return root->GetArgument(i); };
  TExpToken* first = nullptr;
  TExpToken* second = nullptr;
  TExpToken* third = nullptr;
  // Set for IF alone, whose three arguments get a link each instead of a chain.
  bool convertAll = false;
  std::vector<TExpToken*> chain;
  if ((code >= kCodeSum && code <= kCodeAvg) || code == kCodeUpper || code == kCodeLower || code == kCodeLength ||
      (code >= kCodeExtractYear && code <= kCodeExtractSecond) || code == kCodeAbs) {
    first = arg(0);
  } else if (code == kCodeSubstring || code == kCodeCast || code == kCodeBetween || code == kCodeNotBetween) {
    first = arg(0);
    chain = {arg(1), arg(2)};
  } else if (code == kCodeReplace) {
    // The last argument becomes Left: REPLACE('a' WITH 'b' IN s) gives Left s and Right a, whose
    // Right is b. POS and TRIM are turned round in the same way below.
    first = arg(2);
    chain = {arg(0), arg(1)};
  } else if (code == kCodePos || code == kCodeOccurs || (code >= kCodeTrimLeading && code <= kCodeTrimBoth)) {
    first = arg(1);
    chain = {arg(0)};
  } else if (code == kCodeIf) {
    first = arg(0);
    second = arg(1);
    third = arg(2);
    convertAll = true;
  } else if (code == kCodeRound || code == kCodeLike || code == kCodeNotLike || code == kCodeInSubSelect ||
             code == kCodeNotInSubSelect) {
    first = arg(0);
    chain = {arg(1)};
  } else if (code == kCodeInList || code == kCodeNotInList) {
    first = arg(0);
    // The tested value is Left and the list becomes the chain: v IN (1, 2, 3) gives Right 1, whose
    // Right is 2, whose Right is 3.
    chain.assign(root->Args.begin() + (root->Args.empty() ? 0 : 1), root->Args.end());
  } else {
    // Codes not listed, COALESCE among them, keep their argument list.
    return;
  }
  // Further arguments are chained through `Right`, so one that has a right
  // operand of its own cannot carry the chain without losing it. Refused
  // before anything changes, so the tree stays as it was.
  std::erase(chain, nullptr);
  // A node that already has operand links would lose them, and an argument
  // the linked form has no place for would be lost as well.
  if (root->Left != nullptr || root->Right != nullptr || root->Third != nullptr) {
    RaiseEngineError(VTDB_INVALIDFILTER, {}, {}, {}, {}, {}, {}, kCannotLink);
  }
  for (TExpToken* argument : root->Args) {
    bool placed = argument == nullptr || argument == first || argument == second || argument == third ||
                  std::find(chain.begin(), chain.end(), argument) != chain.end();
    if (!placed) RaiseEngineError(VTDB_INVALIDFILTER, {}, {}, {}, {}, {}, {}, kCannotLink);
  }
  // The last link is left out because nothing is hung on it. In x IN (a + 1, 2) the sum's Right is
  // 1, which the 2 would replace, so this raises.
  for (size_t i = 0; i + 1 < chain.size(); ++i) {
    if (chain[i]->Right != nullptr) RaiseEngineError(VTDB_INVALIDFILTER, {}, {}, {}, {}, {}, {}, kCannotLink);
  }
  // Descends before this node's own list is cleared, so a refusal further down leaves `Args` here
  // untouched.
  LinkExpressionArguments(first);
  if (convertAll) {
    LinkExpressionArguments(second);
    LinkExpressionArguments(third);
  }
  // Drops only the list entries. The nodes stay reachable through the locals above and are linked
  // to the tree again below.
  root->Args.clear();
  root->Left = first;
  if (convertAll) {
    root->Right = second;
    root->Third = third;
    return;
  }
  TExpToken* previous = nullptr;
  for (TExpToken* next : chain) {
    if (previous == nullptr) {
      root->Right = next;
    } else {
      previous->Right = next;
    }
    previous = next;
  }
}

}  // namespace vt::tables
