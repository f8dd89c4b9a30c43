// SPDX-License-Identifier: Apache-2.0

// The seed of a reply to a received request, by the one rule the console's
// reply form (web/js/response.js) and the scenario runner both follow: the
// response family's example as the body, a head that answers the request
// (origin and target swapped, the time now, the next pagination number),
// "parsed" per record member, and the request's head as the one reference,
// so that the requesting node can link the reply to its request.
// testdata/reply_seed_cases.json holds the cases both implementations pass.

#ifndef QARV_CATALOG_REPLY_SEED_H_
#define QARV_CATALOG_REPLY_SEED_H_

#include <string>

#include "base/json_tree.h"
#include "base/timestamp.h"

namespace catalog {

// The version-information URL of schema 1.3.0, for replies with no other.
inline constexpr std::string_view kVersionUrl = "https://qarv.example/schema/1.3.0/";

// The reply to `request` (anything but an object counts as an empty one),
// built on `example` (the response family's "example"; null or anything but
// an object counts as none). `now` becomes record_udt in UTC with
// milliseconds; `reference_id` names the reference ("G:" and a UUID).
base::JsonTree SeedResponse(const base::JsonTree& request, const base::JsonTree& example,
                            const base::Timestamp& now, const std::string& reference_id);

}  // namespace catalog

#endif  // QARV_CATALOG_REPLY_SEED_H_
