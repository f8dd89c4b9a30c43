// SPDX-License-Identifier: Apache-2.0

// What the frame store reads of a message: the members of its head that name
// it, and the heads of the messages it refers to. Nothing else of the
// message is looked at here.

#ifndef QARV_FRAMES_MESSAGE_H_
#define QARV_FRAMES_MESSAGE_H_

#include <string>
#include <string_view>
#include <vector>

namespace frames {

struct Head {
  std::string record_type;
  std::string record_direction;
  std::string record_udt;
  // The number exactly as written in the JSON: 45330 and 45330.0 are
  // different heads.
  std::string record_pagination;
  std::string origin_type;
  std::string origin_id;
  std::string target_type;
  std::string target_id;

  // The eight members joined with "|", in the order above; empty when
  // record_type is empty. Two messages with equal keys have the same head.
  std::string Key() const;
};

// The summary of a message that a frame carries, and its correlation keys.
struct Description {
  std::string record_type;
  std::string record_direction;
  std::string origin;  // "TYPE / id", or whichever of the two is present
  std::string target;
  std::string head_key;
  std::vector<std::string> ref_keys;  // of the references, in order; no empty keys
};

// Describes `payload`. Never fails: a payload that is empty, not a JSON
// object, or that holds a value of the wrong type in one of the members read
// yields an empty Description. A "record_pagination" given as a string that
// holds a JSON number is taken as that number's text.
Description Describe(std::string_view payload);

}  // namespace frames

#endif  // QARV_FRAMES_MESSAGE_H_
