#pragma once

// Reads the documents cut from a collection, each a JSON array of elements, with simdjson
// (On-Demand): every value is walked to its last token, so that a syntax fault anywhere is
// found; the fields of a record are type-checked by their rules, and those kept go to the sink.
// Remembers the first type mismatch and stops at the first syntax fault.

#include <simdjson.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utm/json_reader.h"

namespace utm_prune::utm::json::detail {

namespace od = simdjson::ondemand;

class DocumentReader {
 public:
  DocumentReader(std::vector<FieldRule> fields, std::string_view record_noun, bool strict,
                 RecordSink& sink);

  const std::optional<std::string>& mismatch() const { return mismatch_; }
  const std::optional<std::string>& fault() const { return fault_; }

  // Reads `data[0, length)`, an array of elements ('[' first, ']' last) whose byte `data[i]`
  // stands at `offset + i` in the body, its last for `closer` (the comma or bracket where the
  // elements were cut); `allocated` bytes are readable. False on a syntax fault, or when the
  // array ends before `length`. A tentative read leaves no trace when it fails.
  bool Read(const char* data, std::size_t length, std::size_t allocated, std::size_t offset,
            char closer, bool tentative);

  // A syntax fault found by the reference reader.
  void SetFault(std::string text) {
    if (!fault_) {
      fault_ = std::move(text);
    }
  }

  // The first type mismatch of a strict reading; records are no longer made after it. A
  // lenient reading leaves the value out.
  void Mismatch(std::string text) {
    if (strict_ && !mismatch_) {
      mismatch_ = std::move(text);
    }
  }

 private:
  // Whether values go into records: not after a strict reading's first mismatch.
  bool Keeping() const { return !mismatch_; }

  // Whether a member of the current record takes the value of field `index`.
  bool Kept(std::size_t index) const { return filling_ && Keeping() && fields_[index].kept; }

  // The walk, each false on a syntax fault (json_document.cpp).
  bool ReadDocument(const char* data, std::size_t length, std::size_t allocated);
  bool Failed(simdjson::error_code error);
  bool Fault(std::string reason);
  bool Failed(simdjson::error_code error, od::document& document);
  void LocateFault(od::document& document);
  bool ReadElement(od::value& value);
  bool ReadRecord(od::value& value);
  bool Lookup(od::field& field, std::size_t& hint, std::size_t& index, bool& known);
  bool ReadField(std::size_t index, od::value& value);
  bool ReadInteger(std::size_t index, od::value& value);
  bool ReadList(std::size_t index, od::value& value);
  bool ReadText(std::size_t index, od::value& element);
  bool ReadJsonText(std::size_t index, od::value& element);
  bool Validate(od::value& value, std::size_t depth);
  bool ReadKey(od::field& field);
  bool ReadString(od::value& value);
  bool ReadNumber(od::value& value);
  bool ReadBoolean(od::value& value);
  bool ReadNull(od::value& value);
  bool InvalidLiteral(od::value& value);

  std::vector<FieldRule> fields_;
  std::string_view record_noun_;
  bool strict_;
  RecordSink& sink_;
  od::parser parser_;
  od::document* document_ = nullptr;  // the one being read
  const char* document_start_ = nullptr;
  std::size_t offset_ = 0;
  std::string reason_;    // of the syntax fault
  bool filling_ = false;  // the current element is a record made to be filled
  std::optional<std::string> mismatch_;
  std::optional<std::string> fault_;
};

}  // namespace utm_prune::utm::json::detail
