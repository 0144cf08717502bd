// OVeloraOPR: the host package's database components.
#include "host/OVeloraOPR.h"

// Out of line so that the class has one home in the package's library.
SQuery::~SQuery() = default;
