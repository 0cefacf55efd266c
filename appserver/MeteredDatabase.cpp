/*
 * Forwards each database call to the wrapped backend through Counted, which counts a failure by
 * its kind and rethrows it to the caller.
 */
#include "appserver/MeteredDatabase.h"

namespace velmora::appserver {

template <typename Call>
auto MeteredDatabase::Counted(Call call) -> decltype(call()) {
    try {
        return call();
    } catch (const DatabaseUnavailable&) {
        metrics_.DatabaseFailed(true);
        // A bare throw rethrows the caught exception object, so the caller sees the same type the
        // backend raised.
        throw;
    } catch (const DatabaseError&) {
        metrics_.DatabaseFailed(false);
        throw;
    }
}

Result MeteredDatabase::Run(const std::string& sql, const std::vector<Param>& params) {
    return Counted([&] { return backend_->Run(sql, params); });
}

void MeteredDatabase::RunInTransaction(const std::vector<std::string>& statements) {
    Counted([&] { backend_->RunInTransaction(statements); });
}

std::vector<Result> MeteredDatabase::RunBatch(const std::vector<Statement>& statements) {
    return Counted([&] { return backend_->RunBatch(statements); });
}

void MeteredDatabase::Probe() {
    Counted([&] { backend_->Probe(); });
}

}  // namespace velmora::appserver
