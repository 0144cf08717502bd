// OVeloraOPR: the host package's database components, SDatabase and SQuery.
#pragma once

#include "platform/data/types.h"
#include "platform/db/connection.h"
#include "platform/db/query.h"
#include "platform/rtl/export.h"

#include <vector>

// Source data types a format mapping rule can name.
enum TSDataType { sdtBCD, sdtFmtBCD, sdtDateTimeStamp, sdtWideString, sdtWideMemo };

// One format mapping rule: values of the source type are delivered as the target field type.
struct CZ_EXPORT TSMapRule {
    TSDataType SourceDataType = sdtBCD;
    data::TFieldType TargetDataType = data::ftFloat;
};

// Database connection of the host package. Params, LoginPrompt and AfterConnect come from
// db::Connection. The mapping rules, STransac and SIsolationLevel are accepted settings: the
// drivers of this system already deliver decimals as floats, time stamps as date-times and wide
// strings as strings, and transactions are started explicitly.
class CZ_EXPORT SDatabase : public db::Connection {
public:
    explicit SDatabase(rtl::TComponent* owner) : db::Connection(owner) {}

    std::vector<TSMapRule> MapRules;
    bool OwnMapRules = false;
    bool STransac = false;
    int SIsolationLevel = 0;
};

// Query on the direct database connection. Company, DebugMode and SLogSQL are accepted settings.
class CZ_EXPORT SQuery : public db::Query {
public:
    explicit SQuery(rtl::TComponent* owner) : db::Query(owner) {}
    ~SQuery() override;

    int Company = 0;
    bool DebugMode = false;
    bool SLogSQL = false;
};
