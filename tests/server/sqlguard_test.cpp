// The read-only SELECT check: what passes and what is refused, comments and literals included.
#include "server/sqlguard.h"

#include <gtest/gtest.h>

namespace {

// Statement text and expected verdict. The text is a plain UTF-8 literal, so the table can be
// built before any Qt object exists.
struct Case {
    const char* sql;
    bool ok;
};

// Holds no state; it only carries the parameter. The plain TEST at the end shares the name but not
// this fixture, and gets no Case.
class SelectCheckTest : public ::testing::TestWithParam<Case> {};

// Runs once per Case, so each statement passes or fails by itself; on a mismatch the reason given
// by the check is printed next to the SQL.
TEST_P(SelectCheckTest, AcceptsOnlyOneReadOnlySelect) {
    const Case& c = GetParam();
    const vzserver::SelectCheck r = vzserver::checkReadOnlySelect(QString::fromUtf8(c.sql));
    EXPECT_EQ(r.ok, c.ok) << c.sql << " -> " << r.reason.toStdString();
}

// One closing semicolon may be followed by blanks or a comment, but a second one is refused even
// with nothing after it. Words count only outside literals: 'DROP TABLE x; DELETE' passes as text.
// A backslash is refused inside single quotes, where engines disagree on its meaning, and accepted
// inside a double-quoted name. Comments side by side pass; one opened inside another does not, and
// neither does a literal or comment left open.
INSTANTIATE_TEST_SUITE_P(
    Statements, SelectCheckTest,
    ::testing::Values(Case{"SELECT COD_CONC, NOM_CONC FROM NM_CONCE  WHERE COD_EMPR = 1", true},
                      Case{"  select * from gn_paise ;  ", true}, Case{"SELECT 1; -- fin", true},
                      Case{"SELECT 'DROP TABLE x; DELETE' FROM gn_paise", true}, // words inside a literal
                      Case{"SELECT 'it''s' /* ; DELETE */ FROM gn_paise", true},
                      Case{"SELECT 1; DROP TABLE x", false}, Case{"SELECT 1;;", false},
                      Case{"DELETE FROM GN_DLOGE", false},
                      Case{"WITH d AS (DELETE FROM GN_DLOGE RETURNING *) SELECT * FROM d", false},
                      Case{"SELECT * FROM (DELETE FROM GN_DLOGE RETURNING *) d", false},
                      Case{"SELECT * INTO copia FROM NM_CONCE", false}, Case{"SELECT pg_sleep(100)", false},
                      Case{"SELECT pg_read_file('/etc/passwd')", false},
                      Case{"SELECT query_to_xml('select 1', true, true, '')", false},
                      Case{"SELECT * FROM sqlite_master", false}, Case{"SELECT * FROM GN_USUAR", false},
                      Case{"SELECT * FROM \"gn_usuar\"", false}, Case{"SELECT $$ ' $$; DROP TABLE x", false},
                      Case{"SELECT [ ' ]; DROP TABLE x", false}, Case{"SELECT 'sin cerrar", false},
                      Case{"SELECT 1 /* abierto", false}, Case{"SELECT 1 /* /* */ ; DROP TABLE x */", false},
                      Case{"", false}, Case{"-- SELECT", false},
                      Case{"SELECT set_config('x', 'y', false)", false},
                      Case{"PRAGMA query_only = OFF", false}, Case{"EXPLAIN SELECT 1", false},
                      // PostgreSQL ends a nested comment later and reads \' inside E'' as a quote:
                      // both would let a second statement pass as text.
                      Case{"SELECT 1 /* /* */ ' */ ; DELETE FROM GN_DLOGE; --'", false},
                      Case{"SELECT E'\\'' ; DELETE FROM GN_DLOGE; --'", false},
                      Case{"SELECT 'C:\\datos' FROM gn_paise", false},
                      Case{"SELECT \"a\\b\" FROM gn_paise", true}, Case{"SELECT 1 /* a */ /* b */", true}));

// The eight tokens are SELECT, a, FROM, T, WHERE, COD_EMPR, = and 5, so index 5 is the column and
// index 7 the number. The semicolon is neither a token nor part of the statement.
TEST(SelectCheckTest, KeepsTokensAndTheStatementWithoutItsSemicolon) {
    const vzserver::SelectCheck r = vzserver::checkReadOnlySelect("SELECT a FROM T WHERE COD_EMPR = 5 ; ");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.statement, "SELECT a FROM T WHERE COD_EMPR = 5");
    // Must stop the test on a mismatch, since the next lines index into the vector.
    ASSERT_EQ(r.tokens.size(), 8u);
    EXPECT_EQ(r.tokens[5].text, "COD_EMPR");
    EXPECT_EQ(r.tokens[7].kind, vzserver::SqlToken::Number);
}

} // namespace
