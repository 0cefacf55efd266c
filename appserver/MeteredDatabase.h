#pragma once

#include <memory>

#include "appserver/Database.h"
#include "appserver/Metrics.h"

namespace velmora::appserver {

// A backend that counts its failures in the server's metrics: every call goes to the backend
// it wraps, and every DatabaseError that comes back is counted, by whether the database could
// not be reached, on its way to the caller.
class MeteredDatabase : public Database {
  public:
    MeteredDatabase(std::unique_ptr<Database> backend, ServerMetrics& metrics)
        : backend_(std::move(backend)), metrics_(metrics) {}

    Dialect Kind() const override { return backend_->Kind(); }
    bool MayBlock(bool writes) const override { return backend_->MayBlock(writes); }
    Result Run(const std::string& sql, const std::vector<Param>& params) override;
    void RunInTransaction(const std::vector<std::string>& statements) override;
    std::vector<Result> RunBatch(const std::vector<Statement>& statements) override;
    void Probe() override;

  private:
    template <typename Call>
    auto Counted(Call call) -> decltype(call());

    std::unique_ptr<Database> backend_;
    ServerMetrics& metrics_;
};

}  // namespace velmora::appserver
