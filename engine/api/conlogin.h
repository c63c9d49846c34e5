// conlogin.h - the login side of a connect: the connect-string fields, the special password and
// the login check.
// The connect stores the identity it gets (ParseDataParams splits a connect string into the
// login fields), applies the connection modes a special password asks for, and has the kernel
// connect check the login with CON_ValidateUser against the data source's access list and the
// system's password databases.
//
// A special password is the prefix "$$ZADUZOZOR", one separator character, mode letters ("C" a
// new dictionary, "M" not read-only, "N" no external data sources), and optionally "+" and the
// real password. Only the letters before the first "+" are modes, and the real password is
// exactly the text after it (empty without a "+"), so a real password may hold any character.
#pragma once
#include <cstdint>

#include "engine/api/sqlconnect.h"

struct CON;

constexpr char kSpecialPasswordPrefix[] = "$$ZADUZOZOR";
constexpr int kSpecialPasswordPrefixLength = 11;

// Splits "KEY=value;..." into the fields (DSN, UID, PWD, GR_UID, GR_PWD; other items ignored;
// later items win). An item beginning with a key gives the text one character after the key
// (UIDX=a gives UID "=a"); a bare key gives an empty value; values are cut at 299 characters.
void ParseDataParams(const char* text, ConnectParams* params);

int  CON_IsQuennelConnect(CON* con);       // 1 when PWD begins with the special-password prefix
void CON_SetQuennelConnect(CON* con);      // applies the mode letters
int  CON_QuennelMode(CON* con, char mode); // 1 when the special password carries the mode letter
// The password the login check gets: PWD itself, or a special password's real password.
const char* CON_ExtractPWD(CON* con);

// The login check: 0 admitted (read-only when the access list says so, or when UnauthorizedAccess
// let in a refused login), else the refusal: 1 no such user or not in the access list, 2 wrong
// password, 3 the user's ids could not be taken (refused even under UnauthorizedAccess, as the
// session would otherwise run on as the daemon). Security None admits everyone.
int CON_ValidateUser(CON* con);
