// For tests and benchmarks of the exchange: a ping request as peers send
// it, with every head member a real one carries. Free of any library so that
// benchmark programs can include it alone.

#ifndef QARV_HTTPAPI_TEST_PING_H_
#define QARV_HTTPAPI_TEST_PING_H_

namespace httpapi::testing {

constexpr char kPing[] =
    R"({"qarv":"https://qarv.example/schema/1.3.0/","head":{"record_type":"ping",)"
    R"("record_direction":"request","record_udt":"2026-11-03T10:38:00+01:00",)"
    R"("record_pagination":1020,"record_version":"1.3.0","origin_type":"CSU",)"
    R"("origin_id":"E:DE*PID*E10001","target_type":"TMH","target_id":"D:tmh.qarv.example",)"
    R"("context_type":"INF","context_id":"G:81497ea2-e60a-4b26-a05f-4a80b438055f",)"
    R"("error_code":"000000","error_text":null},"record":{"ping":"Are you there?"},)"
    R"("participants":null,"references":[]})";

}  // namespace httpapi::testing

#endif  // QARV_HTTPAPI_TEST_PING_H_
