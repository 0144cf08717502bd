// The parameter form as the report data module sees it, for the benchmark: the tests' stand-in form
// with the form's own default closing text.
#pragma once

#include "report/UZetlina.h"
#include "tests/support/zetlina_form.h"

namespace bench {

class BenchForm : public cztest::FormaZetlina {
public:
    BenchForm(TDtmZetlina& dm, SDCOMConnection* connection, data::TDataSet* companies)
        : cztest::FormaZetlina(dm, connection, companies, TFrmZetlina::TextoFinalDefecto()) {}
};

} // namespace bench
