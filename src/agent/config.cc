/*
 * Describes to the configuration reader how agent.conf maps onto Configure. Each section name is
 * bound to one member record of Configure, and each key name to one field of that record, through
 * Section and Variable specs. The HTTP keys sit flat in [Worker] but are stored in the nested
 * WorkerCfg::HTTP record; HTTPVariable routes each of them there. The whole description is built
 * on the first call and shared afterwards.
 */
#include "agent/config.h"

namespace agent {

// Cfg is the single process-wide configuration. It holds the members' defaults (zeros, false and
// empty strings) until the process entry fills it.
Configure Cfg;

namespace {

// A key of [Worker] that fills the worker's HTTP settings, which the section keeps as one record.
template <auto Member>
cfgfile::VariableSpec<WorkerCfg> HTTPVariable(std::string_view name) {
  // The accessor receives the section record as an untyped pointer, which must point at a
  // WorkerCfg. It returns a reference to one field of that record's HTTP member. For example,
  // HTTPVariable<&common::HTTPCfg::KeepAlive>("KeepAlive") reaches section->HTTP.KeepAlive.
  return {{name, [](void* section) -> cfgfile::ValueRef { return &(static_cast<WorkerCfg*>(section)->HTTP.*Member); }}};
}

}  // namespace

// The keys are spelled exactly as the fields are, odd spellings such as MixWoker and
// MemUsedThreshHold included, so a file must use those spellings to set them.
const cfgfile::RecordSpec<Configure>& ConfigureSpec() {
  using cfgfile::Section;
  using cfgfile::Variable;
  // C++ initialises a function-local static once, even when threads race to the first call. The
  // spec is never freed, so the reference returned stays valid for the life of the process. Values
  // are stored as the file gives them: [FlowControl] BandWidth is still in Mbit/s, and
  // BucketFlowControl still holds raw strings. CheckValid converts the one and parses the other
  // later.
  static const auto* spec = new cfgfile::RecordSpec<Configure>{
      Section<&Configure::Account>("Account",
                                   {
                                       Variable<&AccountCfg::AccessKeyID>("AccessKeyID"),
                                       Variable<&AccountCfg::SecretAccessKey>("SecretAccessKey"),
                                   }),
      Section<&Configure::Log>("Log",
                               {
                                   Variable<&LogCfg::LogPath>("LogPath"),
                                   Variable<&LogCfg::LogLevel>("LogLevel"),
                                   Variable<&LogCfg::LogSave>("LogSave"),
                               }),
      Section<&Configure::Server>("Server",
                                  {
                                      Variable<&ServerCfg::Host>("Host"),
                                      Variable<&ServerCfg::Path>("Path"),
                                  }),
      Section<&Configure::Agent>(
          "Agent",
          {
              Variable<&AgentCfg::Type>("Type"),
              Variable<&AgentCfg::MixWoker>("MixWoker"),
              Variable<&AgentCfg::MaxCpus>("MaxCpus"),
              Variable<&AgentCfg::RPCServerListenPort>("RPCServerListenPort"),
              Variable<&AgentCfg::RequestTaskInterval>("RequestTaskInterval"),
              Variable<&AgentCfg::UpdateTaskInterval>("UpdateTaskInterval"),
              Variable<&AgentCfg::DispatchConcurrency>("DispatchConcurrency"),
              Variable<&AgentCfg::MigrationTaskList>("MigrationTaskList"),
              Variable<&AgentCfg::LocalBufferTaskSize>("LocalBufferTaskSize"),
              Variable<&AgentCfg::OnlineTaskMaxNum>("OnlineTaskMaxNum"),
              Variable<&AgentCfg::TaskExpireTime>("TaskExpireTime"),
              Variable<&AgentCfg::DispatchMaxRetryTimes>("DispatchMaxRetryTimes"),
              Variable<&AgentCfg::SecurityToken>("SecurityToken"),
              Variable<&AgentCfg::DataPath>("DataPath"),
              Variable<&AgentCfg::SrcInternalEndpoint>("SrcInternalEndpoint"),
              Variable<&AgentCfg::DstInternalEndpoint>("DstInternalEndpoint"),
              Variable<&AgentCfg::TaskUpdateMaxFailedNum>("TaskUpdateMaxFailedNum"),
              Variable<&AgentCfg::StopGenWhenMaxRetry>("StopGenWhenMaxRetry"),
              Variable<&AgentCfg::ConfAutoLoadInterval>("ConfAutoLoadInterval"),
              Variable<&AgentCfg::FileSystemMaxCountPerfile>("FileSystemMaxCountPerfile"),
              Variable<&AgentCfg::AgentTempBucketEndpoint>("AgentTempBucketEndpoint"),
              Variable<&AgentCfg::RsaPrivateKeyPath>("RsaPrivateKeyPath"),
          }),
      Section<&Configure::Worker>(
          "Worker",
          {
              Variable<&WorkerCfg::AgentServer>("AgentServer"),
              Variable<&WorkerCfg::ShutdownTimeout>("ShutdownTimeout"),
              Variable<&WorkerCfg::RenewTaskInterval>("RenewTaskInterval"),
              Variable<&WorkerCfg::RPCRequestInterval>("RPCRequestInterval"),
              Variable<&WorkerCfg::RPCFreeRequestInterval>("RPCFreeRequestInterval"),
              Variable<&WorkerCfg::MaxConcurrency>("MaxConcurrency"),
              Variable<&WorkerCfg::MaxBandWidth>("MaxBandWidth"),
              Variable<&WorkerCfg::RPCRequestMaxTasks>("RPCRequestMaxTasks"),
              Variable<&WorkerCfg::MigrateMaxRetryTimes>("MigrateMaxRetryTimes"),
              Variable<&WorkerCfg::MultiMaxConcurrency>("MultiMaxConcurrency"),
              Variable<&WorkerCfg::BlockSize>("BlockSize"),
              HTTPVariable<&common::HTTPCfg::ConnectTimeout>("ConnectTimeout"),
              HTTPVariable<&common::HTTPCfg::KeepAlive>("KeepAlive"),
              HTTPVariable<&common::HTTPCfg::IdleConnTimeout>("IdleConnTimeout"),
              HTTPVariable<&common::HTTPCfg::TLSHandshakeTimeout>("TLSHandshakeTimeout"),
              HTTPVariable<&common::HTTPCfg::ResponseHeaderTimeout>("ResponseHeaderTimeout"),
              HTTPVariable<&common::HTTPCfg::InsecureSkipVerify>("InsecureSkipVerify"),
              HTTPVariable<&common::HTTPCfg::GetValidAddrsMaxNum>("GetValidAddrsMaxNum"),
              HTTPVariable<&common::HTTPCfg::MaxIdleConns>("MaxIdleConns"),
              HTTPVariable<&common::HTTPCfg::MaxIdleConnsPerHost>("MaxIdleConnsPerHost"),
              Variable<&WorkerCfg::MaxMemUsed>("MaxMemUsed"),
              Variable<&WorkerCfg::MemUsedThreshHold>("MemUsedThreshHold"),
              Variable<&WorkerCfg::TrustedDomainSuffix>("TrustedDomainSuffix"),
          }),
      Section<&Configure::FlowControl>(
          "FlowControl",
          {
              Variable<&FlowControlCfg::QPS>("QPS"),
              Variable<&FlowControlCfg::BandWidth>("BandWidth"),
              Variable<&FlowControlCfg::FlowControlInterval>("FlowControlInterval"),
              Variable<&FlowControlCfg::BucketFlowControl>("BucketFlowControl"),
          }),
  };
  // Every caller gets a reference to this same object, so none of them owns or copies the spec.
  return *spec;
}

}  // namespace agent
