// The queue description's stream form, keys in this order (write forms: A
// always, N when not 0 / not empty, T only "True", B "True" or "False"):
//
//   IID N, MaxConnections N, DepthFirst T, NoMovedDuplicates T,
//   MaxPerServer N, KeepPrimary B, DoNotParseFiles B, DoNotParseExisting B,
//   Pause N, RndPause N, ZeroRndPause B, Proxy N (Base64 of the proxy list,
//   one proxy a line), ProxyPtr N.
#include "engine/model/project.h"
#include "engine/scheduler/queue.h"
#include "foundation/text/encoding.h"

namespace vt::engine {

void TQueueDesc::ReadFromStream(foundation::TAnStream& stream) {
  IID = stream.ReadInteger("IID");
  MaxConnections = stream.ReadInteger("MaxConnections");
  DepthFirst = stream.ReadBoolean("DepthFirst");
  NoMovedDuplicates = stream.ReadBoolean("NoMovedDuplicates");
  MaxPerServer = stream.ReadInteger("MaxPerServer");
  KeepPrimary = stream.ReadBoolean("KeepPrimary");
  DoNotParseFiles = stream.ReadBoolean("DoNotParseFiles");
  DoNotParseExisting = stream.ReadBoolean("DoNotParseExisting");
  Pause = stream.ReadInteger("Pause");
  RndPause = stream.ReadInteger("RndPause");
  ZeroRndPause = stream.ReadBoolean("ZeroRndPause");
  stream.ReadString("Proxy", Proxy);
  ProxyPtr = stream.ReadInteger("ProxyPtr");
}

void TQueueDesc::WriteToStream(foundation::TAnStream& stream) {
  stream.WriteIntegerNonZero("IID", IID);
  stream.WriteIntegerNonZero("MaxConnections", MaxConnections);
  stream.WriteBooleanTrue("DepthFirst", DepthFirst);
  stream.WriteBooleanTrue("NoMovedDuplicates", NoMovedDuplicates);
  stream.WriteIntegerNonZero("MaxPerServer", MaxPerServer);
  stream.WriteBoolean("KeepPrimary", KeepPrimary);
  stream.WriteBoolean("DoNotParseFiles", DoNotParseFiles);
  stream.WriteBoolean("DoNotParseExisting", DoNotParseExisting);
  stream.WriteIntegerNonZero("Pause", Pause);
  stream.WriteIntegerNonZero("RndPause", RndPause);
  stream.WriteBoolean("ZeroRndPause", ZeroRndPause);
  stream.WriteStringNonEmpty("Proxy", Proxy);
  stream.WriteIntegerNonZero("ProxyPtr", ProxyPtr);
}

void TQueueDesc::Fill(const TQueue& queue) {
  const TDClass& project = *queue.Project;
  IID = project.IID;
  MaxConnections = queue.MaxConnections;
  DepthFirst = queue.DepthFirst;
  NoMovedDuplicates = project.NoMovedDuplicates;
  MaxPerServer = queue.MaxPerServer;
  KeepPrimary = project.KeepPrimary;
  DoNotParseFiles = project.DoNotParseFiles;
  DoNotParseExisting = project.DoNotParseExisting;
  Pause = project.Pause;
  RndPause = project.RndPause;
  ZeroRndPause = project.ZeroRndPause;
  Proxy = project.Proxies.empty() ? std::string() : foundation::Base64Encode(JoinLines(project.Proxies));
  ProxyPtr = project.ProxyPtr;
}

void TQueueDesc::Apply(TQueue& queue) const {
  TDClass& project = *queue.Project;
  queue.DepthFirst = DepthFirst;
  queue.MaxConnections = MaxConnections;
  queue.MaxPerServer = MaxPerServer;
  project.NoMovedDuplicates = NoMovedDuplicates;
  project.KeepPrimary = KeepPrimary;
  project.DoNotParseFiles = DoNotParseFiles;
  project.DoNotParseExisting = DoNotParseExisting;
  project.Pause = Pause;
  project.RndPause = RndPause;
  project.ZeroRndPause = ZeroRndPause;
  project.Proxies = SplitLines(foundation::Base64Decode(Proxy));
  project.ProxyPtr = ProxyPtr;
}

}  // namespace vt::engine
