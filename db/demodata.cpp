// The demo data: Colombian final-settlement projections for a few companies, from a seed.
#include "db/demodata.h"

#include "db/bulkinsert.h"
#include "db/error.h"
#include "db/logo.h"
#include "db/migrations.h"
#include "db/random.h"
#include "db/schema.h"
#include "db/users.h"

#include <QColor>
#include <QDate>
#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

namespace czdb {

namespace {

// Legal values of 2024: minimum monthly wage, transport allowance, tax value unit.
constexpr double kMinimumWage = 1300000.0;
constexpr double kTransport = 162000.0;
constexpr double kUvt = 47065.0;

// A fixed user and time stamp the audit columns, which keeps the clock out of the generated rows.
const QString kAuditUser = "CZDEMO";
const QDateTime kAuditTime(QDate(2024, 6, 28), QTime(8, 0));

struct Company {
    int code;
    const char* name;
    const char* nit;
    const char* initials;
    QColor color;
    int baseConcept;    // NM_PARCO.COD_CESD: base of the average salary
    int otherBase;      // a second base conc, so that the conc filter matters
    bool vacationBonus; // pays the extralegal prima de vacaciones
};

// The codes must stay 1, 2, 3 in this order: planContracts() assigns them as literals, and
// writeDetails() finds a company at index code - 1.
const Company kCompanies[] = {
    {1, "Arventa S. A.", "890.900.123-4", "AR", QColor(46, 125, 50), 90, 91, true},
    {2, "Comercializadora Andina Ltda.", "900.456.789-1", "CA", QColor(21, 101, 192), 90, 91, false},
    {3, "Servicios Integrales del Caribe S. A. S.", "901.234.567-8", "SI", QColor(173, 20, 87), 91, 90, true},
};

struct Concept {
    int code;
    const char* name;
    char type;
};

// writeDetails() uses these codes as literals: 1 to 16 for earnings and 50 to 61 for deductions,
// while 90 and 91 are the bases named in kCompanies. Renumbering one means changing both places.
const Concept kConcepts[] = {
    {1, "SALARIO BÁSICO", 'I'},
    {2, "HORAS EXTRAS DIURNAS", 'I'},
    {3, "RECARGO NOCTURNO", 'I'},
    {4, "COMISIONES", 'I'},
    {5, "AUXILIO DE TRANSPORTE", 'I'},
    {10, "VACACIONES EN DINERO", 'I'},
    {11, "PRIMA DE VACACIONES", 'I'},
    {12, "PRIMA DE SERVICIOS", 'I'},
    {13, "CESANTÍAS", 'I'},
    {14, "INTERESES SOBRE CESANTÍAS", 'I'},
    {15, "PRIMA DE ANTIGÜEDAD", 'I'},
    {16, "INDEMNIZACIÓN DESPIDO SIN JUSTA CAUSA", 'I'},
    {50, "APORTE SALUD EMPLEADO", 'E'},
    {51, "APORTE PENSIÓN EMPLEADO", 'E'},
    {52, "FONDO DE SOLIDARIDAD PENSIONAL", 'E'},
    {53, "RETENCIÓN EN LA FUENTE", 'E'},
    {60, "PRÉSTAMO EMPRESA", 'E'},
    {61, "CUOTA FONDO DE EMPLEADOS", 'E'},
    {90, "BASE PROMEDIO PRESTACIONES", 'B'},
    {91, "BASE PROMEDIO LIQUIDACIÓN", 'B'},
};

// choose() draws an index from the array's length, so adding or removing a name changes the data a
// given seed produces.
const char* const kFirstNames[] = {
    "José",      "María",   "Luis",   "Ana",     "Andrés", "Lucía",     "Jesús",   "Mónica",
    "Sebastián", "Ángela",  "Julián", "Sofía",   "Martín", "Valentina", "Nicolás", "Camila",
    "Hernán",    "Paula",   "Óscar",  "Natalia", "Germán", "Daniela",   "Ramón",   "Verónica",
    "Iván",      "Juliana", "Fabián", "Marcela", "Rubén",  "Carolina",  "Héctor",  "Beatriz",
    "Efraín",    "Inés",    "Simón",  "Ximena",  "Tomás",  "Raquel",    "Joaquín", "Lorena",
    "Juan",      "Diana",   "Carlos", "Gloria",  "Jhon",   "Yolanda",   "Álvaro",  "Sandra",
};

const char* const kLastNames[] = {
    "Peña",    "Muñoz",    "Gómez",   "Rodríguez", "Martínez",   "López",    "García",  "Hernández",
    "Pérez",   "Sánchez",  "Ramírez", "Díaz",      "Vásquez",    "Jiménez",  "Ríos",    "Castaño",
    "Zuñiga",  "Ibáñez",   "Londoño", "Ospina",    "Restrepo",   "Cárdenas", "Suárez",  "Gutiérrez",
    "Álvarez", "Quintero", "Montaño", "Echeverri", "Núñez",      "Benítez",  "Beltrán", "Hurtado",
    "Mejía",   "Galeano",  "Ordóñez", "Acuña",     "Villamizar", "Patiño",   "Castro",  "Arango",
};

struct Reason {
    const char* code;
    double weight;
};
// The weights add up to 1; planContracts() walks through them with a single draw. DSJCA is also
// tested in writeDetails(), where it adds concept 16.
const Reason kReasons[] = {{"RENUN", 0.35}, {"TERFI", 0.20}, {"DSJCA", 0.20},
                           {"MUTUO", 0.10}, {"PENSI", 0.08}, {"DCJCA", 0.07}};

// Parallel to kCostCentrePrefix: one index picks both, so index 2 gives centre 300 and a position
// such as PRO007.
const int kCostCentres[] = {100, 200, 300, 400, 500};
const char* const kCostCentrePrefix[] = {"ADM", "VEN", "PRO", "LOG", "TEC"};

struct Employee {
    int company;
    double code;
    QString firstNames;
    QString lastNames;
};

// A contract as planned in memory. planContracts() fills it and the writing steps only read it.
// seniority equals entry or lies before it, and entry lies at least 120 days before termination.
// regime holds one of the COD_GPRO codes 1 to 3 that writeMasters() stores for the companies.
struct Contract {
    int company;
    double employee;
    QString number;
    QDate entry;
    QDate seniority;
    QDate termination;
    double salary;
    int payroll;
    int regime;
    int costCentre;
    QString position;
    QString reason;
    bool noVacations;
    bool noBases;
};

// Halves go away from zero: 0.125 becomes 0.13 and -0.125 becomes -0.13.
double round2(double v) {
    return std::round(v * 100.0) / 100.0;
}

// Dates as the zone-free text of dateTimeText(); built by hand, this is the generator's hot path.
QVariant dt(const QDate& d) {
    // The text takes 23 characters and a terminator for four-digit years, within the 32 reserved.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d 00:00:00.000", d.year(), d.month(), d.day());
    return QString::fromLatin1(buf);
}
QVariant dt(const QDateTime& d) {
    return dateTimeText(d);
}

// The list is built once, since it starts nearly all generated rows. Its order must match
// kAuditColumns.
const QVariantList& audit() {
    static const QVariantList values{kAuditUser, dt(kAuditTime), QString("A")};
    return values;
}
QVariantList row(const QVariantList& values) {
    return audit() + values;
}

const QStringList kAuditColumns{"ACT_USUA", "ACT_HORA", "ACT_ESTA"};
// Pairs with row(): a column list made here needs rows made there, otherwise BulkInsert::add()
// rejects them for having three values too few.
QStringList cols(const QStringList& names) {
    return kAuditColumns + names;
}

// Days between two dates inclusive on the 30/360 calendar used for payroll.
int days360(const QDate& from, const QDate& to) {
    if (to < from)
        return 0;
    // Day 31 counts as 30 and both ends are included. 1 January to 31 December gives 330 + 29 + 1
    // = 360; 31 January to 1 February gives 30 - 29 + 1 = 2. The last day of February is not
    // stretched: 1 January to 28 February gives 58.
    return (to.year() - from.year()) * 360 + (to.month() - from.month()) * 30 +
           (std::min(to.day(), 30) - std::min(from.day(), 30)) + 1;
}

// Monthly withholding of the tax table on labour income, in pesos rounded to thousands.
double withholding(double taxable) {
    // The amount is measured in units of kUvt and the brackets are tested from the top, so the
    // first match is the right one. 8,000,000 is about 169.98 units: (169.98 - 150) * 0.28 + 10 is
    // about 15.59 units, or 733,920 pesos, rounded to 734,000. Up to 95 units the result is 0.
    const double t = taxable / kUvt;
    double uvt = 0;
    if (t > 2300)
        uvt = (t - 2300) * 0.39 + 770;
    else if (t > 945)
        uvt = (t - 945) * 0.37 + 268;
    else if (t > 640)
        uvt = (t - 640) * 0.35 + 162;
    else if (t > 360)
        uvt = (t - 360) * 0.33 + 69;
    else if (t > 150)
        uvt = (t - 150) * 0.28 + 10;
    else if (t > 95)
        uvt = (t - 95) * 0.19;
    return std::round(uvt * kUvt / 1000.0) * 1000.0;
}

// The array's length is deduced, and both bounds of the draw are included, hence N - 1.
template <typename T, std::size_t N>
const T& choose(Random& r, const T (&items)[N]) {
    return items[r.between(0, static_cast<std::int64_t>(N) - 1)];
}

// Plans employees and contracts in memory, then writes them table by table. Planning consumes
// random_; the details use separate streams. Tables referred to are written before the tables that
// refer to them, which matters when the data goes into an existing schema whose keys are already
// enforced.
class Generator {
public:
    // The database is held by reference and must outlive the generator; options_ is a copy.
    Generator(QSqlDatabase& db, const DemoOptions& o) : db_(db), options_(o), random_(o.seed) {}

    // The order is part of the contract between the steps: planContracts() sets the number of
    // companies that writeMasters() loops over, and writeDetails() fills rmtBase_, which
    // writeCounters() stores.
    DemoSummary run() {
        planContracts();
        writeMasters();
        writeEmployeesAndContracts();
        writeDetails();
        writeCounters();
        return summary_;
    }

private:
    // All rows pass through here, so summary_.rows counts them when they are handed over, even
    // while they are still buffered.
    void add(BulkInsert& b, const QVariantList& values) {
        b.add(values);
        ++summary_.rows;
    }

    void planContracts() {
        const int n = options_.contracts;
        // n counts contracts, not people. About one in twenty employees gets two: 100 contracts
        // give 5 doubles and 95 employees, and 95 + 5 is 100 again. Two contracts make one
        // employee with both, and a single contract has no double.
        const int doubles = n >= 2 ? std::max(1, static_cast<int>(std::lround(n / 21.0))) : 0;
        const int employees = n - doubles;
        const std::vector<bool> twoContracts = random_.pick(employees, doubles);
        // These two lists are indexed by contract, twoContracts by employee. 100 contracts ask for
        // 12 without vacations and 8 without bases, and even the smallest run asks for one of
        // each.
        const std::vector<bool> noVacations =
            random_.pick(n, std::max(1, static_cast<int>(std::lround(n * 0.12))));
        const std::vector<bool> noBases =
            random_.pick(n, std::max(1, static_cast<int>(std::lround(n * 0.08))));
        const QDate firstTermination(2024, 7, 1);
        for (int k = 0; k < employees; ++k) {
            Employee e;
            // The first three employees go to companies 1, 2 and 3, so the companies counted as
            // min(3, employees) all have somebody. Without this a contract could name a company
            // that writeMasters() does not write.
            if (k < 3)
                e.company = k + 1;
            else {
                // Later employees are split by one draw: half to company 1, three tenths to
                // company 2 and a fifth to company 3.
                const double u = random_.unit();
                e.company = u < 0.5 ? 1 : u < 0.8 ? 2 : 3;
            }
            // Identity numbers in disjoint ranges, so they never repeat.
            e.code = 10000000.0 + k * 9000.0 + static_cast<double>(random_.between(0, 8999));
            e.firstNames = choose(random_, kFirstNames);
            if (random_.chance(0.4))
                e.firstNames += QString(" ") + choose(random_, kFirstNames);
            e.lastNames = QString(choose(random_, kLastNames)) + ' ' + choose(random_, kLastNames);
            employees_.push_back(e);

            const int count = twoContracts[static_cast<std::size_t>(k)] ? 2 : 1;
            // Lengths of service in days: 120 plus up to 36 years. The exponent favours short
            // ones: a draw of 0.5 gives 0.5^1.6 * 36, about 11.9 years on top of the 120 days.
            std::vector<int> service;
            service.reserve(static_cast<std::size_t>(count));
            for (int c = 0; c < count; ++c)
                service.push_back(120 + static_cast<int>(std::pow(random_.unit(), 1.6) * 36 * 365.25));
            // Longest first, so an employee's first contract has the longer service. Termination
            // dates are drawn separately, and the two contracts may overlap.
            std::sort(service.rbegin(), service.rend());
            for (int c = 0; c < count; ++c) {
                Contract ct;
                // Taken before the push_back below, this is the contract's own position. It
                // selects the flags in noVacations and noBases and makes the number unique:
                // position 0 with entry in 2010 gives C2010-000001.
                const auto index = contracts_.size();
                ct.company = e.company;
                ct.employee = e.code;
                // Terminations fall between 1 July 2024 and 30 June 2025, and the entry is counted
                // back from them.
                ct.termination = firstTermination.addDays(random_.between(0, 364));
                ct.entry = ct.termination.addDays(-service[static_cast<std::size_t>(c)]);
                // One contract in ten gets a seniority date one to five years before its entry.
                ct.seniority = random_.chance(0.1)
                                   ? ct.entry.addDays(-random_.between(365, std::int64_t{5} * 365))
                                   : ct.entry;
                ct.number = QString("C%1-%2").arg(ct.entry.year()).arg(index + 1, 6, 10, QChar('0'));
                // Regime 3 is possible only for entries before 1991. The remaining contracts get
                // regime 2 with a chance of 8 in 100 and regime 1 otherwise.
                if (ct.entry < QDate(1991, 1, 1) && random_.chance(0.6))
                    ct.regime = 3;
                else if (random_.chance(0.08))
                    ct.regime = 2;
                else
                    ct.regime = 1;
                if (ct.regime == 2) {
                    // Regime 2 salaries run from 17 to 35 million in whole thousands, above
                    // thirteen times kMinimumWage, and go to payroll 3.
                    ct.salary = std::round(random_.real(17.0e6, 35.0e6) / 1000.0) * 1000.0;
                    ct.payroll = 3;
                } else {
                    // Three in ten earn the minimum wage. The others earn it times 10 to the power
                    // u squared, between one and ten times with a lean to the low end: u = 0.5
                    // gives a factor of about 1.778, or 2,312,000.
                    ct.salary =
                        random_.chance(0.3)
                            ? kMinimumWage
                            : std::round(kMinimumWage *
                                         std::exp(std::pow(random_.unit(), 2) * std::log(10.0)) / 1000.0) *
                                  1000.0;
                    ct.payroll = random_.chance(0.65) ? 1 : 2;
                }
                const auto centre = static_cast<std::size_t>(random_.between(0, 4));
                ct.costCentre = kCostCentres[centre];
                ct.position = QString("%1%2")
                                  .arg(kCostCentrePrefix[centre])
                                  .arg(random_.between(1, 25), 3, 10, QChar('0'));
                // The draw is reduced by each weight it passes: 0.60 less 0.35 leaves 0.25, less
                // 0.20 leaves 0.05, which is under the third weight and selects DSJCA.
                double u = random_.unit();
                // Serves as the result if rounding in the subtractions leaves the draw above the
                // last weight.
                ct.reason = kReasons[0].code;
                for (const Reason& r : kReasons) {
                    if (u < r.weight) {
                        ct.reason = r.code;
                        break;
                    }
                    u -= r.weight;
                }
                ct.noVacations = noVacations[index];
                ct.noBases = noBases[index];
                contracts_.push_back(ct);
            }
        }
        // writeMasters() writes only this many companies, which fits the first employees'
        // assignment above.
        summary_.companies = std::min(3, employees);
        summary_.employees = employees;
        summary_.contracts = n;
        summary_.twoContractEmployees = doubles;
        for (const Contract& c : contracts_) {
            // The flags add as 0 or 1.
            summary_.contractsWithoutVacations += c.noVacations;
            summary_.contractsWithoutBases += c.noBases;
        }
    }

    // Blocks and flushes keep the order of the tables: a BulkInsert holds rows back until a batch
    // is full, so a table must be flushed before rows that refer to it are written.
    void writeMasters() {
        {
            // The audit columns stand at the end of this list, so cols() and row() do not fit and
            // the three values are given by hand.
            BulkInsert b(db_, "gn_paise",
                         {"cod_pais", "nom_pais", "abr_pais", "ind_pais", "cod_mone", "act_usua", "act_hora",
                          "act_esta"});
            const struct {
                int code;
                const char* name;
                const char* abbr;
                int dial;
                int currency;
            } countries[] = {{0, "SIN DEFINIR", "ND", 0, 0},  {170, "COLOMBIA", "COL", 57, 1},
                             {218, "ECUADOR", "ECU", 593, 2}, {591, "PANAMÁ", "PAN", 507, 2},
                             {604, "PERÚ", "PER", 51, 3},     {862, "VENEZUELA", "VEN", 58, 4}};
            for (const auto& c : countries)
                add(b, {c.code, QString(c.name), QString(c.abbr), c.dial, c.currency, kAuditUser,
                        dt(kAuditTime), QString("A")});
            b.flush();
        }
        {
            BulkInsert b(db_, "gn_divip",
                         {"act_usua", "act_hora", "act_esta", "cod_pais", "cod_dpto", "cod_mpio", "cod_loca",
                          "nom_mpio"});
            // A zero means that the level is not used: {170, 5, 0, 0} is a department, {170, 5, 1,
            // 0} a town in it and {170, 5, 1, 14} a place in that town. Towns come after their
            // department and places after their town.
            const struct {
                int country, dept, town, place;
                const char* name;
            } places[] = {
                {170, 0, 0, 0, "NACIONAL"},
                {170, 5, 0, 0, "ANTIOQUIA"},
                {170, 8, 0, 0, "ATLÁNTICO"},
                {170, 11, 0, 0, "BOGOTÁ D. C."},
                {170, 13, 0, 0, "BOLÍVAR"},
                {170, 25, 0, 0, "CUNDINAMARCA"},
                {170, 68, 0, 0, "SANTANDER"},
                {170, 76, 0, 0, "VALLE DEL CAUCA"},
                {170, 5, 1, 0, "MEDELLÍN"},
                {170, 5, 266, 0, "ENVIGADO"},
                {170, 5, 360, 0, "ITAGÜÍ"},
                {170, 8, 1, 0, "BARRANQUILLA"},
                {170, 11, 1, 0, "BOGOTÁ D. C."},
                {170, 13, 1, 0, "CARTAGENA DE INDIAS"},
                {170, 25, 175, 0, "CHÍA"},
                {170, 25, 754, 0, "SOACHA"},
                {170, 68, 1, 0, "BUCARAMANGA"},
                {170, 76, 1, 0, "CALI"},
                {170, 76, 520, 0, "PALMIRA"},
                {170, 11, 1, 1, "USAQUÉN"},
                {170, 11, 1, 2, "CHAPINERO"},
                {170, 11, 1, 3, "SANTA FE"},
                {170, 11, 1, 11, "SUBA"},
                {170, 11, 1, 19, "CIUDAD BOLÍVAR"},
                {170, 5, 1, 11, "LAURELES ESTADIO"},
                {170, 5, 1, 14, "EL POBLADO"},
                {218, 17, 0, 0, "PICHINCHA"},
                {218, 17, 1, 0, "QUITO"},
            };
            for (const auto& p : places)
                add(b, row({p.country, p.dept, p.town, p.place, QString(p.name)}));
            b.flush();
        }
        {
            BulkInsert b(db_, "GN_EMPRE", cols({"COD_EMPR", "NOM_EMPR", "NIT_EMPR", "PAI_EMPR", "BMP_REPO"}));
            for (int i = 0; i < summary_.companies; ++i) {
                const Company& c = kCompanies[i];
                add(b,
                    row({c.code, QString(c.name), QString(c.nit), 170, initialsLogo(c.initials, c.color)}));
            }
            b.flush();
        }
        {
            BulkInsert b(db_, "GN_PROGR", cols({"COD_PROG", "NOM_PROG"}));
            add(b, row({QString("VZetlina"), QString("Reporte Proyeccion Liquidacion Definitiva")}));
            add(b, row({QString("VNmTprot"), QString("Prototipos de Nómina")}));
            b.flush();
        }
        {
            BulkInsert users(db_, "GN_USUAR", cols({"COD_USUA", "NOM_USUA", "CLA_USUA", "TIP_USUA"}));
            add(users, row({QString("demo"), QString("Usuario de demostración"),
                            hashPassword(options_.password), QString("A")}));
            add(users, row({QString("consulta"), QString("Usuario de consulta"),
                            hashPassword(options_.password), QString("U")}));
            users.flush();
            // Users are flushed before the grants that name them. "demo" is granted all companies
            // written, which can be fewer than three in a very small run.
            BulkInsert grants(db_, "GN_USEMP", cols({"COD_USUA", "COD_EMPR"}));
            for (int i = 0; i < summary_.companies; ++i)
                add(grants, row({QString("demo"), kCompanies[i].code}));
            // "consulta" sees one company only: the second when there is one.
            add(grants, row({QString("consulta"), summary_.companies >= 2 ? 2 : 1}));
            grants.flush();
        }
        // The three tables are filled in one loop, each through its own buffer; none of their rows
        // depends on the other two.
        BulkInsert payrolls(db_, "NM_TNOMI", cols({"COD_EMPR", "COD_TNOM", "NOM_TNOM"}));
        BulkInsert regimes(db_, "NM_GPROT", cols({"COD_EMPR", "COD_GPRO", "NOM_GPRO"}));
        BulkInsert concepts(db_, "NM_CONCE", cols({"COD_EMPR", "COD_CONC", "NOM_CONC", "TIP_CONC"}));
        for (int i = 0; i < summary_.companies; ++i) {
            const int e = kCompanies[i].code;
            add(payrolls, row({e, 1, QString("NÓMINA QUINCENAL")}));
            add(payrolls, row({e, 2, QString("NÓMINA MENSUAL")}));
            add(payrolls, row({e, 3, QString("NÓMINA DE DIRECTIVOS")}));
            add(regimes, row({e, 1, QString("LEY 50 DE 1990")}));
            add(regimes, row({e, 2, QString("SALARIO INTEGRAL")}));
            add(regimes, row({e, 3, QString("RÉGIMEN ANTERIOR (RETROACTIVIDAD)")}));
            for (const Concept& c : kConcepts)
                add(concepts, row({e, c.code, QString(c.name), QString(QChar(c.type))}));
        }
        payrolls.flush();
        regimes.flush();
        concepts.flush();
        // COD_CESD names concept 90 or 91, so these rows wait until the concepts are flushed.
        BulkInsert parco(db_, "NM_PARCO", cols({"COD_EMPR", "COD_CESD"}));
        BulkInsert tprot(db_, "NM_TPROT", cols({"COD_EMPR", "COD_PROT", "NOM_PROT"}));
        for (int i = 0; i < summary_.companies; ++i) {
            const int e = kCompanies[i].code;
            add(parco, row({e, kCompanies[i].baseConcept}));
            add(tprot, row({e, 1, QString("DEDUCCIONES DE LEY")}));
            add(tprot, row({e, 2, QString("APORTES A SEGURIDAD SOCIAL")}));
        }
        parco.flush();
        tprot.flush();
        // Its rows name both a prototype and a concept, so both tables are complete by now.
        // Prototype 1 gets concepts 50 to 53, prototype 2 the same without 53.
        BulkInsert proto(db_, "NM_PROTO", cols({"COD_EMPR", "COD_PROT", "COD_CONC"}));
        for (int i = 0; i < summary_.companies; ++i) {
            const int e = kCompanies[i].code;
            for (int c : {50, 51, 52, 53})
                add(proto, row({e, 1, c}));
            for (int c : {50, 51, 52})
                add(proto, row({e, 2, c}));
        }
        proto.flush();
    }

    // Employees, contracts and settlements are written in three full passes instead of one, with a
    // flush after each, so no row can reach the database before the row it refers to.
    void writeEmployeesAndContracts() {
        BulkInsert emple(db_, "BI_EMPLE", cols({"COD_EMPR", "COD_EMPL", "NOM_EMPL", "APE_EMPL"}));
        for (const Employee& e : employees_)
            add(emple, row({e.company, e.code, e.firstNames, e.lastNames}));
        emple.flush();
        BulkInsert contr(db_, "NM_CONTR",
                         cols({"COD_EMPR", "COD_EMPL", "NRO_CONT", "FEC_INGR", "FEC_ANTI", "SUE_BASI",
                               "COD_TNOM", "COD_GPRO", "COD_CCOS", "COD_CARG"}));
        for (const Contract& c : contracts_)
            add(contr, row({c.company, c.employee, c.number, dt(c.entry), dt(c.seniority), c.salary,
                            c.payroll, c.regime, c.costCentre, c.position}));
        contr.flush();
        // Gives one row for each contract, with the reason and the date of its termination.
        BulkInsert prdef(db_, "NM_PRDEF", cols({"COD_EMPR", "COD_EMPL", "NRO_CONT", "COD_MDEJ", "FEC_DEJA"}));
        for (const Contract& c : contracts_)
            add(prdef, row({c.company, c.employee, c.number, c.reason, dt(c.termination)}));
        prdef.flush();
    }

    // Four tables are filled in a single pass over the contracts; their buffers may fill in any
    // order, because the contracts they refer to were flushed before. Vacation days, seniority
    // days and the average base are collected while their rows are written and then feed the
    // earnings, so the amounts agree with the detail rows.
    void writeDetails() {
        BulkInsert prvec(
            db_, "NM_PRVEC",
            cols({"COD_EMPR", "COD_EMPL", "NRO_CONT", "SEC_EMPL", "FEC_CAU1", "FEC_CAU2", "DIA_PAGD"}));
        BulkInsert prpan(
            db_, "NM_PRPAN",
            cols({"COD_EMPR", "COD_EMPL", "NRO_CONT", "SEC_EMPL", "FEC_CAU1", "FEC_CAU2", "DIA_TOMD"}));
        BulkInsert bases(db_, "NM_BASES",
                         cols({"COD_EMPR", "RMT_BASE", "COD_EMPL", "NRO_CONT", "FEC_LIQU", "CON_LIQU",
                               "PRO_CESO", "COD_CONC", "FEC_BASE", "VAL_BASE"}));
        BulkInsert preno(db_, "NM_PRENO",
                         cols({"COD_EMPR", "COD_EMPL", "NRO_CONT", "TIP_NOMI", "COD_CONC", "VAL_ACUM"}));
        for (std::size_t i = 0; i < contracts_.size(); ++i) {
            const Contract& c = contracts_[i];
            // Each contract draws from its own stream, so its details do not depend on the others.
            Random r(options_.seed ^ (0xd1b54a32d192ed03ULL * (i + 1)));
            // Relies on the company codes being the array position plus one.
            const Company& company = kCompanies[c.company - 1];
            // The three values that open the vacation, seniority and payroll rows, after the audit
            // values that row() puts first.
            const QVariantList key{c.company, c.employee, c.number};

            // Pending vacation periods: the last full years of service and the running one.
            double vacationDays = 0;
            if (!c.noVacations) {
                // Counts full years of service by anniversaries: entry on 15 March 2019 and
                // termination on 10 July 2024 give 5.
                int years = 0;
                while (c.entry.addYears(years + 1) <= c.termination)
                    ++years;
                const int pending = static_cast<int>(r.between(0, std::min(3, years)));
                // The pending years are the latest ones. With 5 years and 2 pending, j is 3 and 4
                // and the rows are numbered 4 and 5. A period ends the day before the next
                // anniversary, so periods do not overlap.
                for (int j = years - pending; j < years; ++j) {
                    add(prvec, row(key + QVariantList{j + 1, dt(c.entry.addYears(j)),
                                                      dt(c.entry.addYears(j + 1).addDays(-1)), 15.0}));
                    vacationDays += 15.0;
                }
                const QDate start = c.entry.addYears(years);
                // The running year earns its share of 15 days: 15 March to 10 July is 116 days on
                // the 30/360 calendar, and 15 * 116 / 360 gives 4.83. This row is written even
                // when no full year is pending.
                const double days = round2(15.0 * days360(start, c.termination) / 360.0);
                add(prvec, row(key + QVariantList{years + 1, dt(start), dt(c.termination), days}));
                vacationDays += days;
            }

            // Seniority bonus periods of five years each.
            double seniorityDays = 0;
            int quinquennia = 0;
            // Counted from the seniority date, not the entry, so an earlier seniority date can
            // complete a period sooner.
            while (c.seniority.addYears(5 * (quinquennia + 1)) <= c.termination)
                ++quinquennia;
            if (quinquennia > 0 && r.chance(0.75)) {
                const int pending = static_cast<int>(r.between(1, std::min(2, quinquennia)));
                for (int j = quinquennia - pending; j < quinquennia; ++j) {
                    // The first five years give 15 days, the second 20 and later ones 30. After 12
                    // years with both periods pending the total is 35.
                    const double days = j == 0 ? 15.0 : j == 1 ? 20.0 : 30.0;
                    add(prpan,
                        row(key + QVariantList{j + 1, dt(c.seniority.addYears(5 * j)),
                                               dt(c.seniority.addYears(5 * (j + 1)).addDays(-1)), days}));
                    seniorityDays += days;
                }
            }

            // Bases of the average salary: the last three months, a third of each month's value.
            const bool integral = c.regime == 2;
            // The allowance goes to salaries up to 2,600,000, twice the minimum wage, and not to
            // regime 2.
            const bool transport = !integral && c.salary <= 2 * kMinimumWage;
            // Zero means that the contract has no such payment, which the later tests for > 0 rely
            // on. A failed condition skips its draw, so adding or moving a draw here changes the
            // rest of this contract's details but no other contract.
            const double overtime = !integral && r.chance(0.35) ? r.real(40000, 650000) : 0;
            const double night = !integral && r.chance(0.2) ? r.real(25000, 300000) : 0;
            const double commissions = c.company == 2 && r.chance(0.5) ? r.real(150000, 2500000) : 0;
            // This monthly estimate is used as it stands when the contract has no base rows.
            double averageBase = c.salary + (transport ? kTransport : 0) + overtime + night + commissions;
            if (!c.noBases) {
                // Starts again from zero so that the average is the sum of the rows written, and
                // the settlement can be recomputed from NM_BASES.
                averageBase = 0;
                // Months are counted back from the first day of the termination month: 20 August
                // gives 1 August, 1 July and 1 June for m = 0, 1, 2.
                const QDate month(c.termination.year(), c.termination.month(), 1);
                auto base = [&](int liquidation, char process, int conc, int m, double value) {
                    // The number runs per company and starts at 1, because a missing map entry
                    // begins as 0. The last one used stays in rmtBase_ for writeCounters().
                    add(bases, row({c.company, ++rmtBase_[c.company], c.employee, c.number, dt(c.termination),
                                    liquidation, QString(QChar(process)), conc, dt(month.addMonths(-m)),
                                    round2(value)}));
                };
                for (int m = 0; m < 3; ++m) {
                    // One factor per month moves overtime, night work and commissions together;
                    // salary and transport stay the same in all three months.
                    const double vary = r.real(0.6, 1.4);
                    std::vector<std::pair<int, double>> parts{{1, c.salary / 3}};
                    if (transport)
                        parts.push_back({5, kTransport / 3});
                    if (overtime > 0)
                        parts.push_back({2, overtime * vary / 3});
                    if (night > 0)
                        parts.push_back({3, night * vary / 3});
                    if (commissions > 0)
                        parts.push_back({4, commissions * vary / 3});
                    for (const auto& [conc, value] : parts) {
                        base(company.baseConcept, 'C', conc, m, value);
                        // Adds the rounded value, the same as stored. A salary of 1,300,000 is
                        // written as three times 433,333.33 and counts as 1,299,999.99.
                        averageBase += round2(value);
                    }
                }
                // The other base concept leaves out the transport allowance.
                if (r.chance(0.4)) {
                    // Neither these rows nor the 'P' row below enter averageBase. Summing NM_BASES
                    // to the same figure therefore needs a filter on both CON_LIQU and PRO_CESO.
                    base(company.otherBase, 'C', 1, 0, c.salary);
                    if (overtime > 0)
                        base(company.otherBase, 'C', 2, 0, overtime);
                }
                // A base of another process on the same date.
                if (r.chance(0.15))
                    base(company.baseConcept, 'P', 1, 0, c.salary);
            }

            // Projected earnings and deductions of the final settlement.
            std::map<int, double> earn;
            // Days worked in the last month, where the 31st counts as 30 and gives a full salary.
            // Leaving on the 12th with 1,300,000 gives 520,000.
            const int lastDays = std::min(c.termination.day(), 30);
            earn[1] = round2(c.salary / 30 * lastDays);
            if (transport)
                earn[5] = round2(kTransport / 30 * lastDays);
            if (vacationDays > 0) {
                // Vacation pay includes overtime but not the night surcharge or the commissions.
                // Where the company pays the bonus, it is half of this amount.
                earn[10] = round2((c.salary + overtime) / 30 * vacationDays);
                if (company.vacationBonus)
                    earn[11] = round2(earn[10] * 0.5);
            }
            const QDate yearStart(c.termination.year(), 1, 1);
            // The half year starts in January or July. Termination on 20 August counts from 1
            // July, which is 50 days; the max() below moves the start for somebody who joined
            // later.
            const QDate halfStart(c.termination.year(), c.termination.month() <= 6 ? 1 : 7, 1);
            const int yearDays = days360(std::max(yearStart, c.entry), c.termination);
            if (!integral) {
                // A full 360 days would give one whole average base: 3,600,000 over 50 days gives
                // 500,000.
                earn[12] = round2(averageBase * days360(std::max(halfStart, c.entry), c.termination) / 360.0);
                // Regime 3 counts the whole service since entry, the other only the days of the
                // current year.
                const int severanceDays = c.regime == 3 ? days360(c.entry, c.termination) : yearDays;
                earn[13] = round2(averageBase * severanceDays / 360.0);
                // Twelve percent a year on the severance just computed, in proportion to the days
                // of this year: 180 days give 6 percent. It needs earn[13], so it comes after it.
                earn[14] = round2(earn[13] * yearDays * 0.12 / 360.0);
            }
            if (seniorityDays > 0)
                earn[15] = round2(c.salary / 30 * seniorityDays);
            if (c.reason == "DSJCA") {
                const double years = days360(c.entry, c.termination) / 360.0;
                // Years are fractional and the first is covered by the fixed part. Four years give
                // 30 + 20 * 3 = 90 days below 13,000,000, and 20 + 15 * 3 = 65 days from there on.
                // Under one year the max() keeps the fixed 30 or 20.
                const double days = c.salary < 10 * kMinimumWage ? 30 + 20 * std::max(0.0, years - 1)
                                                                 : 20 + 15 * std::max(0.0, years - 1);
                earn[16] = round2(c.salary / 30 * days);
            }
            std::map<int, double> ded;
            // Regime 2 contributes on 70 percent of the last month's salary, the others on all of
            // it.
            const double contributionBase = earn[1] * (integral ? 0.7 : 1.0);
            ded[50] = round2(contributionBase * 0.04);
            ded[51] = round2(contributionBase * 0.04);
            // The extra contribution starts at a salary of 5,200,000 with 1 percent and rises to 2
            // percent from 20,800,000.
            if (c.salary >= 4 * kMinimumWage)
                ded[52] = round2(contributionBase * (c.salary >= 16 * kMinimumWage ? 0.02 : 0.01));
            // Starts below zero because the contributions are deducted first; the loop then adds
            // the earnings except transport, severance and its interest.
            double taxable = -ded[50] - ded[51] - ded[52];
            for (const auto& [conc, value] : earn)
                if (conc != 5 && conc != 13 && conc != 14)
                    taxable += value;
            // A quarter of the taxable amount is left out, and a negative one counts as zero.
            // 4,000,000 leaves 3,000,000, about 64 units and under the lowest bracket, so no row
            // for concept 53 is written.
            const double tax = withholding(std::max(0.0, taxable) * 0.75);
            if (tax > 0)
                ded[53] = tax;
            if (r.chance(0.12))
                ded[60] = round2(r.real(100000, 3000000));
            if (c.company == 1 && r.chance(0.2))
                ded[61] = round2(c.salary * 0.02);
            // Reading ded[52] above created a zero entry for salaries under the limit; without
            // this erase it would be written as a row of 0.
            if (ded[52] == 0)
                ded.erase(52);
            // The maps are ordered, so rows come out by concept code. 'D' marks the rows of the
            // settlement, in contrast to the 'N' row below.
            for (const auto& [conc, value] : earn)
                add(preno, row(key + QVariantList{QString("D"), conc, value}));
            for (const auto& [conc, value] : ded)
                add(preno, row(key + QVariantList{QString("D"), conc, value}));
            // An ordinary payroll row, which the projection must leave out.
            if (r.chance(0.1))
                add(preno, row(key + QVariantList{QString("N"), 1, round2(c.salary / 2)}));
        }
        prvec.flush();
        prpan.flush();
        bases.flush();
        preno.flush();
    }

    // Stores the last NM_BASES number used by each company, so it has to follow writeDetails(). A
    // company without base rows gets no counter. This table is written without audit columns,
    // hence no cols() or row().
    void writeCounters() {
        BulkInsert cormt(db_, "GN_CORMT", {"COD_EMPR", "NOM_TABL", "RMT_MAXI"});
        for (const auto& [company, last] : rmtBase_)
            add(cormt, {company, QString("NM_BASES"), last});
        cormt.flush();
    }

    QSqlDatabase& db_;
    DemoOptions options_;
    Random random_;
    std::vector<Employee> employees_;
    std::vector<Contract> contracts_;
    std::map<int, int> rmtBase_;
    DemoSummary summary_;
};

// PostgreSQL plans with no statistics until autovacuum gets round to the new rows, and until then the
// report's detail reads run about ten times slower; a bulk load is followed by ANALYZE, as after any
// restore. SQLite's planner picks the same indexes without statistics.
void analyze(QSqlDatabase& db, Dialect dialect) {
    if (dialect != Dialect::Postgres)
        return;
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("ANALYZE")))
        throw DbError("No se pudieron calcular las estadísticas de la base de datos: " +
                      q.lastError().text());
}

// Runs the whole load: it checks the options before anything is changed, then drops, creates and
// fills the tables in one transaction. An exception before the commit rolls all of that back.
DemoSummary writeDemo(QSqlDatabase& db, const DemoOptions& options, bool withSchema) {
    if (options.contracts < 1 || options.contracts > kMaxDemoContracts)
        throw DbError(QString("El número de contratos debe estar entre 1 y %1.").arg(kMaxDemoContracts));
    if (options.password.isEmpty())
        throw DbError("La contraseña del usuario de demostración no puede estar vacía.");
    const Dialect dialect = dialectOf(db);
    if (!db.transaction())
        throw DbError("No se pudo iniciar la transacción: " + db.lastError().text());
    try {
        const BulkLoadStatements schema = bulkLoadStatements(dialect);
        // Stops at the first statement that fails; the exception reaches the catch below, which
        // rolls back.
        auto run = [&db](const QStringList& statements) {
            for (const QString& sql : statements) {
                QSqlQuery q(db);
                if (!q.exec(sql))
                    throw DbError("Error al crear el esquema de la base de datos: " + q.lastError().text());
            }
        };
        if (withSchema) {
            run(dropStatements(dialect) + schema.before);
            // Today's tables are those of every migration; completeSchema below does the rest.
            recordAllMigrations(db);
        }
        Generator g(db, options);
        // run() flushes its buffers before it returns, so the rows are all in the transaction when
        // the keys are checked and the commit follows.
        DemoSummary s = g.run();
        // Checking the keys once after the load is much faster than row by row.
        if (withSchema)
            run(schema.after);
        if (!db.commit())
            throw DbError("No se pudo confirmar la transacción: " + db.lastError().text());
        // This step and analyze() run after the commit. If one of them throws, the error is still
        // reported, but the rollback no longer takes the loaded rows away.
        if (withSchema)
            completeSchema(db);
        analyze(db, dialect);
        return s;
    } catch (...) {
        db.rollback();
        throw;
    }
}

} // namespace

// Drops and creates nothing: the tables must exist already, and rows they hold are not removed
// first.
DemoSummary writeDemoData(QSqlDatabase& db, const DemoOptions& options) {
    return writeDemo(db, options, false);
}

// Replaces the tables, so what the dropped ones held is lost once the commit succeeds.
DemoSummary createDemoDatabase(QSqlDatabase& db, const DemoOptions& options) {
    return writeDemo(db, options, true);
}

} // namespace czdb
