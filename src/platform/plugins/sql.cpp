// The page's SQL group: "sqlite:" connections to an existing store file, statements with bound
// values, rows as objects. Every statement runs on the group's worker thread.
#include <memory>
#include <utility>

#include "platform/plugins/plugins.hpp"
#include "platform/plugins/sql_connections.hpp"
#include "platform/plugins/support.hpp"

namespace platform::plugins {
namespace {

class SqlPlugin final : public Plugin {
public:
    explicit SqlPlugin(StorePathRule store_path) : store_path_(std::move(store_path)) {}

    std::string_view group() const override { return "sql"; }

    // When no rule was given or the rule fails, `store` stays empty. `path_of` then refuses every
    // connection text, because it rejects an empty path and nothing non-empty equals an empty
    // store path.
    void setup(PluginHost& host) override {
        // The first-run page opens the store that the backend has just created, by the path the
        // backend answered; that file is the only one the page's SQL may open.
        std::filesystem::path store;
        if (store_path_) {
            // The rule's error text is dropped here; only the empty path remains.
            if (auto path = store_path_(host.app())) store = std::filesystem::path(*path);
        }
        // Each posted job captures its own share of the connections, so they outlive the plugin's
        // pointer for as long as the job runs.
        connections_ = std::make_shared<SqlConnections>(store);
        worker_ = std::make_unique<SerialWorker>();
    }

    // Arguments are checked on the calling thread, and only the database work is posted. Every
    // operation needs "db"; only execute and select need "query". A missing "values" becomes an
    // empty array, while a non-array is refused later by `to_sql_values`.
    void handle(const std::string& operation, const Json& args, CallContext&, Responder responder) override {
        if (!connections_) {
            responder.reject("The SQL group is not set up.");
            return;
        }
        auto db = text_arg(args, "db");
        if (!db) {
            responder.reject(missing_arg("sql", operation, "db", "a connection text"));
            return;
        }
        Json values = args.is_object() && args.contains("values") ? args["values"] : Json::array();
        std::string query;
        if (operation == "execute" || operation == "select") {
            auto text = text_arg(args, "query");
            if (!text) {
                responder.reject(missing_arg("sql", operation, "query", "a statement text"));
                return;
            }
            query = std::move(*text);
        } else if (operation != "load" && operation != "close") {
            responder.reject(not_supported("sql", operation));
            return;
        }
        // Everything is captured by value, so the job owns the connection text, query, values and
        // responder after this call returns.
        worker_->post([connections = connections_, operation, db = std::move(*db), query = std::move(query),
                       values = std::move(values), responder] {
            if (operation == "load") {
                auto loaded = connections->load(db);
                if (loaded) responder.resolve(*loaded);
                else responder.reject(loaded.error());
            } else if (operation == "execute") {
                auto done = connections->execute(db, query, values);
                if (done)
                    responder.resolve(
                        Json{{"rowsAffected", done->rows_affected}, {"lastInsertId", done->last_insert_id}});
                else responder.reject(done.error());
            } else if (operation == "select") {
                auto rows = connections->select(db, query, values);
                if (rows) responder.resolve(std::move(*rows));
                else responder.reject(rows.error());
            } else {
                // `close` resolves with a boolean: false when nothing was open or when the text
                // names a file other than the store.
                responder.resolve(connections->close(db));
            }
        });
    }

private:
    StorePathRule store_path_;
    std::shared_ptr<SqlConnections> connections_;
    std::unique_ptr<SerialWorker> worker_;
};

}  // namespace

std::unique_ptr<Plugin> make_sql_plugin(StorePathRule store_path) {
    return std::make_unique<SqlPlugin>(std::move(store_path));
}

}  // namespace platform::plugins
