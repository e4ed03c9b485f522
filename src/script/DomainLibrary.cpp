/*
 * Gives scripts functions to look up, walk, make and destroy domains, plus three "debug"
 * companions. A bound function checks its argument count with ScriptArgs, turns its first argument
 * into a Domain or a Name through the shared helpers, and pushes any domain it answers through the
 * object glue. Destroying only files a request with the domain, and CleanupDeletedDomains is a
 * separate call. Domains made here are handed to the domain system before a script sees them.
 */
#include "script/DomainLibrary.h"

#include <lua.hpp>

#include "core/MemoryManager.h"
#include "script/LuaHostServices.h"
#include "script/RTTIObjectGlue.h"
#include "script/ScriptArgs.h"
#include "script/ScriptCatalogue.h"
#include "world/Domain.h"
#include "world/GameSession.h"

namespace {

// Both argument lookups below test against this type; StaticType() is asked only while the cached
// pointer is still null.
const RTTIType* DomainType() {
  return Domain::CachedType ? Domain::CachedType : Domain::StaticType();
}

// The quiet lookup, for callers that treat a miss as an ordinary answer; DomainArg is the one that
// reports.
Domain* DomainAt(lua_State* L, int index) {
  return static_cast<Domain*>(LuaGetRTTIObject(L, index, DomainType()));
}

// Null has already been reported here, so a caller just returns without results.
Domain* DomainArg(const ScriptArgs& a, int index) {
  return static_cast<Domain*>(
      a.ObjectAt(index, DomainType(), "a domain argument does not resolve"));
}

void PushDomain(lua_State* L, Domain* domain) { RTTIObjectGlue::PushToScript(domain, L); }

// Overwrites `out` even when it fails, so the name is usable only after a true answer.
bool NameAt(const ScriptArgs& a, int index, Name* out) {
  LuaGetNameInto(a.L, index, out);
  if (out->IsEmpty()) return a.Fail("no domain name");
  return true;
}

// Nobody but the domain system keeps a domain a script makes.
Domain* NewScriptDomain(const Name& name) {
  Domain* domain = new (kMem_Entity) Domain(name);
  // The handover comes before the pointer reaches any script, so the domain has an owner even if
  // the script drops the result.
  if (domain) domain->HandToDomainSystem();
  return domain;
}

// --- "domain" ---

int Find(lua_State* L) {
  ScriptArgs a(L, "domain.Find");
  if (!a.CountIn(1, 1)) return 0;
  // A miss still goes to the glue and counts as one result, without a report.
  PushDomain(L, DomainAt(L, 1));
  return 1;
}

int GetName(lua_State* L) {
  ScriptArgs a(L, "domain.GetName");
  if (!a.CountIn(1, 1)) return 0;
  Domain* domain = DomainArg(a, 1);
  if (!domain) return 0;
  lua_pushstring(L, domain->GetDomainName().CStr());
  return 1;
}

int GetParent(lua_State* L) {
  ScriptArgs a(L, "domain.GetParent");
  if (!a.CountIn(1, 1)) return 0;
  Domain* domain = DomainArg(a, 1);
  if (!domain) return 0;
  PushDomain(L, domain->GetParent());
  return 1;
}

int GetChild(lua_State* L) {
  ScriptArgs a(L, "domain.GetChild");
  int index = 0;
  if (!a.CountIn(2, 2)) return 0;
  Domain* domain = DomainArg(a, 1);
  if (!domain || !a.IntAt(2, &index)) return 0;
  // The negative test must come before the cast, which would turn -1 into 4294967295. With three
  // children, 0 to 2 answer a child and 3 ends the walk.
  const Array<Domain*>& children = domain->GetChildren();
  // Past the last child is how scripts find the end: no result, no report.
  if (index < 0 || uint32_t(index) >= children.Count()) return 0;
  PushDomain(L, children[uint32_t(index)]);
  return 1;
}

int Create(lua_State* L) {
  ScriptArgs a(L, "domain.Create");
  Name name;
  if (!a.CountIn(1, 1) || !NameAt(a, 1, &name)) return 0;
  // A name already in use answers the existing domain instead of a second one with the same name.
  Domain* domain = Domain::Find(name);
  if (!domain) domain = NewScriptDomain(name);
  if (domain) PushDomain(L, domain);
  else lua_pushnil(L);
  return 1;
}

int CreateSubDomain(lua_State* L) {
  ScriptArgs a(L, "domain.CreateSubDomain");
  Name name;
  if (!a.CountIn(2, 2)) return 0;
  Domain* parent = DomainArg(a, 1);
  if (!parent || !NameAt(a, 2, &name)) return 0;
  // The lookup goes by name alone: an existing domain is answered with the parent it already has,
  // whatever parent was passed. Only a new one is attached.
  Domain* domain = Domain::Find(name);
  if (!domain) {
    domain = NewScriptDomain(name);
    // Unlike Create, which pushes nil here, a failed allocation gives no result at all.
    if (!domain) return 0;
    domain->SetParent(parent);
  }
  PushDomain(L, domain);
  return 1;
}

int Destroy(lua_State* L) {
  ScriptArgs a(L, "domain.Destroy");
  if (!a.CountIn(1, 1)) return 0;
  if (Domain* domain = DomainArg(a, 1)) domain->RequestDestroy();
  return 0;
}

int DestroyByName(lua_State* L) {
  ScriptArgs a(L, "domain.DestroyByName");
  Name name;
  if (!a.CountIn(1, 1) || !NameAt(a, 1, &name)) return 0;
  // An unknown name is passed over without a report, while Destroy reports an argument that does
  // not resolve.
  if (Domain* domain = Domain::Find(name)) domain->RequestDestroy();
  return 0;
}

int CleanupDeletedDomains(lua_State*) {
  Domain::CleanupDeletedDomains();
  return 0;
}

// --- "debug" domain functions ---

int GetDomainName(lua_State* L) {
  ScriptArgs a(L, "debug.GetDomainName");
  if (!a.CountIn(1, 1)) return 0;
  Domain* domain = DomainAt(L, 1);
  // An unresolved argument still yields text, so a script can print the answer without testing it.
  lua_pushstring(L, domain ? domain->GetDomainName().CStr() : "No domain");
  return 1;
}

int FindDomain(lua_State* L) {
  ScriptArgs a(L, "debug.FindDomain");
  Name name;
  if (!a.CountIn(1, 1) || !NameAt(a, 1, &name)) return 0;
  // Takes a name where domain.Find takes a domain argument, and answers no value on a miss.
  Domain* domain = Domain::Find(name);
  if (!domain) return 0;
  PushDomain(L, domain);
  return 1;
}

// Deleting at once would leave the standard slots, the level and the scopes
// pointing at freed memory: the domain goes the way Destroy sends it, and one its
// owner deletes refuses.
int DeleteDomain(lua_State* L) {
  ScriptArgs a(L, "debug.DeleteDomain");
  if (!a.CountIn(1, 1)) return 0;
  if (Domain* domain = DomainArg(a, 1)) domain->RequestDestroy();
  return 0;
}

}  // namespace

void BindDomainLibraryFunctions() {
  static const ScriptBinding kBindings[] = {
      {"domain", "Find", &Find},
      {"domain", "GetName", &GetName},
      {"domain", "GetParent", &GetParent},
      {"domain", "GetChild", &GetChild},
      {"domain", "Create", &Create},
      {"domain", "CreateSubDomain", &CreateSubDomain},
      {"domain", "Destroy", &Destroy},
      {"domain", "DestroyByName", &DestroyByName},
      {"domain", "CleanupDeletedDomains", &CleanupDeletedDomains},
      {"debug", "GetDomainName", &GetDomainName},
      {"debug", "FindDomain", &FindDomain},
      {"debug", "DeleteDomain", &DeleteDomain},
  };
  BindScriptFunctions("domain functions", kBindings);
}
