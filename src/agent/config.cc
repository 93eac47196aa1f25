#include "agent/config.h"

namespace agent {

Configure Cfg;

const cfgfile::RecordSpec<Configure>& ConfigureSpec() {
  using cfgfile::Section;
  using cfgfile::Variable;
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
              Variable<&WorkerCfg::ConnectTimeout>("ConnectTimeout"),
              Variable<&WorkerCfg::KeepAlive>("KeepAlive"),
              Variable<&WorkerCfg::IdleConnTimeout>("IdleConnTimeout"),
              Variable<&WorkerCfg::TLSHandshakeTimeout>("TLSHandshakeTimeout"),
              Variable<&WorkerCfg::ResponseHeaderTimeout>("ResponseHeaderTimeout"),
              Variable<&WorkerCfg::InsecureSkipVerify>("InsecureSkipVerify"),
              Variable<&WorkerCfg::GetValidAddrsMaxNum>("GetValidAddrsMaxNum"),
              Variable<&WorkerCfg::MaxIdleConns>("MaxIdleConns"),
              Variable<&WorkerCfg::MaxIdleConnsPerHost>("MaxIdleConnsPerHost"),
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
  return *spec;
}

}  // namespace agent
