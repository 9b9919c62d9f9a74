// SPDX-License-Identifier: GPL-3.0-or-later
// The runtime looks up exactly one global namespace table by name.
#include "infoSoap.nsmap"
