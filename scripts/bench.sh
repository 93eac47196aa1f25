#!/usr/bin/env bash
# Builds the benchmarks in Release, runs every one of them and writes bench/RESULTS.md.
#   scripts/bench.sh            (BENCH_ROUNDS=3 pairs after a warm-up; BENCH_JOBS=3 build jobs)
#   BENCH_BASELINE=<commit>     also serves the task-service rows from that commit's build, in turns
#   BENCH_LATENCY_ROUNDS=2      rounds of the copies at a wide-area link's latency (no warm-up)
# Servers and measured tools run on separate cores where the machine has them; everything
# talks over 127.0.0.1 only and keeps its files below one directory on /dev/shm.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
rounds=${BENCH_ROUNDS:-3}
latency_rounds=${BENCH_LATENCY_ROUNDS:-2}
started=$(date +%s)
results="$root/bench/RESULTS.md"

bash "$root/scripts/setup.sh" tests
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMIG_BENCH=ON -DMIG_TESTS=ON >/dev/null
ninja -C "$build" -j"${BENCH_JOBS:-3}" task_service_bench agent_dispatch_bench slice_read_bench http_copy_bench agent_copy_bench agent fake_yot

work=$(mktemp -d /dev/shm/mig-bench.XXXXXX)
chmod 755 "$work"  # nginx's workers read it under their own user
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Cores: servers on the first ones, the measured tool on the rest. The store computes the MD5
# of every body, as much work per byte as the tool's own; nginx sends files with sendfile.
cpus=$(nproc)
if ((cpus >= 8)); then
  nginx_cpus=0 store_cpus=1-3 tool_cpus=4-$((cpus - 1))
elif ((cpus >= 4)); then
  nginx_cpus=0 store_cpus=1 tool_cpus=2-$((cpus - 1))
else
  nginx_cpus=0-$((cpus - 1)) store_cpus=$nginx_cpus tool_cpus=$nginx_cpus
fi

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

commands=()
rows=()
# Runs one benchmark pinned to the tool's cores, keeps its command line and its rows.
measure() {
  commands+=("taskset -c $tool_cpus $*")
  echo "bench: $*" >&2
  local out
  out=$(taskset -c "$tool_cpus" "$@" 2>>"$work/bench.log") || {
    echo "bench: failed: $*" >&2
    tail -20 "$work/bench.log" >&2
    exit 1
  }
  while IFS= read -r line; do [[ $line == "|"* ]] && rows+=("$line"); done <<<"$out"
}

# --- in-process benchmarks -----------------------------------------------------------------
# A baseline task service is built from a commit of this repository in a worktree of its own.
baseline_args=()
if [[ -n ${BENCH_BASELINE:-} ]]; then
  baseline_tree="$root/build/baseline-$BENCH_BASELINE"
  [[ -d $baseline_tree ]] || git -C "$root" worktree add --detach "$baseline_tree" "$BENCH_BASELINE" >/dev/null
  cmake -S "$baseline_tree" -B "$baseline_tree/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMIG_BENCH=ON \
    -DMIG_TESTS=ON >/dev/null
  ninja -C "$baseline_tree/build" -j"${BENCH_JOBS:-3}" task_service_bench
  baseline_args=(--baseline "$baseline_tree/build/bench/task_service_bench"
    "server of $(git -C "$root" rev-parse --short "$BENCH_BASELINE")")
fi
measure "$build/bench/task_service_bench" --rounds "$rounds" "${baseline_args[@]}"
dispatch_objects=1000000
dispatch_slices=10
dispatch_connections=8
dispatch_batch=10
dispatch_buffer=100000
dispatch_online=100000
shipped_seconds=30
# The dispatch rows get a section of their own.
before=${#rows[@]}
measure "$build/bench/agent_dispatch_bench" --agent "$build/src/agent_main/agent" \
  --task-service "$build/bench/task_service_bench" --cpus "$tool_cpus" --objects "$dispatch_objects" \
  --slices "$dispatch_slices" --connections "$dispatch_connections" --batch "$dispatch_batch" \
  --buffer "$dispatch_buffer" --online "$dispatch_online" --rounds "$rounds" \
  --shipped-conf "$root/conf/agent.conf" --shipped-seconds "$shipped_seconds"
dispatch_rows=("${rows[@]:before}")
rows=("${rows[@]:0:before}")
mkdir -p "$work/slices"
measure "$build/bench/slice_read_bench" --dir "$work/slices" --rounds "$rounds"

# --- servers: nginx serving a tmpfs directory, the fake yot store ---------------------------
mkdir -p "$work/www" "$work/nginx"
nginx_port=$(free_port)
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
master_process on;
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  keepalive_timeout 120s;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  types { }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
  }
}
CONF
taskset -c "$nginx_cpus" /usr/sbin/nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
pids+=($!)

ak=bench-access-key
sk=bench-secret-key
bucket=bench-bucket
mkfifo "$work/store.out"
# The buffers of replaced objects stay mapped for the next round's bodies.
store_kept_bytes=$((4 << 30))
taskset -c "$store_cpus" "$build/tests/fakes/yot/main/fake_yot" --port 0 --ak "$ak" --sk "$sk" --s3 1 \
  --kept-buffer-bytes "$store_kept_bytes" --count-requests-only 1 --bucket "$bucket" >"$work/store.out" &
pids+=($!)
read -r _ store_endpoint <"$work/store.out"
for _ in $(seq 50); do
  curl -s -o /dev/null "http://127.0.0.1:$nginx_port/" && break
  sleep 0.1
done

# Settings the copy benchmarks share with the worker's agent.conf.
max_concurrency=8
multi_max_concurrency=4
# rclone's smallest chunk is 5 MiB. The large objects live on tmpfs (nginx) and in the store's
# memory: about 8 GiB while that workload runs (each workload's objects leave the store after it).
block_size=$((5 * 1024 * 1024))
workloads=(small:10000:4096 medium:1000:1048576 parts:100:$((block_size + 1)) single:1:$((1024 * 1024 * 1024))
  large:4:$((1024 * 1024 * 1024)))
# The copies of these again with the HTTP server and the store behind a proxy in the benchmark
# process that delays each direction by latency_ms, as a wide-area link does: every tool at
# max_concurrency and at each of latency_concurrency. Every tool copied fastest at 64 in the
# trials of 8, 16, 32 and 64; each concurrency between costs minutes of the run.
latency_ms=10
latency_concurrency=8,64
proxy_threads=4

workload_flags=()
for w in "${workloads[@]}"; do workload_flags+=(--workload "$w"); done
measure "$build/bench/http_copy_bench" --root "$work/www" --source "http://127.0.0.1:$nginx_port" \
  --store "$store_endpoint" --bucket "$bucket" --ak "$ak" --sk "$sk" --concurrency "$max_concurrency" \
  --part-concurrency "$multi_max_concurrency" --block-size "$block_size" --rounds "$rounds" --store-put large \
  "${workload_flags[@]}"

measure "$build/bench/agent_copy_bench" --agent "$build/src/agent_main/agent" --cpus "$tool_cpus" \
  --root "$work/www" --source "http://127.0.0.1:$nginx_port" --store "$store_endpoint" --bucket "$bucket" \
  --ak "$ak" --sk "$sk" --rclone "$(command -v rclone)" --max-concurrency "$max_concurrency" \
  --multi-max-concurrency "$multi_max_concurrency" --block-size "$block_size" --rounds "$rounds" \
  --shipped-conf "$root/conf/agent.conf" "${workload_flags[@]}" --latency-ms "$latency_ms" \
  --latency-workload small --latency-workload medium --latency-concurrency "$latency_concurrency" \
  --latency-rounds "$latency_rounds" --proxy-threads "$proxy_threads"

# --- the report ------------------------------------------------------------------------------
# The profile notes are written by hand; they carry over from the report before.
profile=$(awk '/^## / { keep = ($0 == "## Profile") } keep' "$results" 2>/dev/null || true)
{
  echo "# Benchmark results"
  echo
  echo "Written by \`scripts/bench.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC')."
  echo
  echo "## Machine"
  echo
  echo "- CPU: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $cpus logical cores"
  echo "- Memory: $(free -g | awk '/^Mem:/ {print $2}') GiB; kernel $(uname -r); $(. /etc/os-release && echo "$PRETTY_NAME")"
  echo "- nginx: $(/usr/sbin/nginx -v 2>&1 | sed 's/^nginx version: //'); rclone: $(rclone version 2>/dev/null | head -1)"
  echo "- Load average when the run ended: $(cut -d' ' -f1-3 /proc/loadavg) (a machine shared with other builds:" \
    "absolute rates move between runs, the ratios of one run far less)"
  echo "- Pinning: nginx on cores $nginx_cpus, the fake yot store on $store_cpus, the measured tool on $tool_cpus"
  echo "- The whole run took $(( ($(date +%s) - started + 30) / 60 )) minutes, the Release build included"
  echo
  echo "## Results"
  echo
  echo "Each pair ran A B A B ... ($rounds rounds after one warm-up of each side); the rates are medians," \
    "the ratio is the median of the per-round ratios A/B with its minimum and maximum."
  echo
  echo "| benchmark | A | B | A/B median (min to max) |"
  echo "|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
  echo
  echo "## Agent dispatch"
  echo
  echo "How fast the agent turns an object list into tasks that workers get. Paired as above; the goals:" \
    "1 slice at least 0.5 of the task service's rate, $dispatch_slices slices at least 0.8 of 1 slice, the shipped" \
    "values at least 0.9 of their admission budget."
  echo
  echo "| benchmark | A | B | A/B median (min to max) |"
  echo "|---|---|---|---|"
  printf '%s\n' "${dispatch_rows[@]}"
  echo
  echo "The agent executable in the agent role (no worker of its own) with a fresh fake master in" \
    "the benchmark process listing one URL-list migration of $dispatch_objects objects of 4 KiB, its slices served" \
    "over HTTP by the benchmark; $dispatch_connections stand-in worker connections over the task service, with the" \
    "SecurityToken, ask for TaskNum $dispatch_batch tasks per GetTask and report each one done with NotifyTask at" \
    "once (after an empty answer they ask again 2 ms later). A run is timed from the agent's start to the first" \
    "progress report counting every object done and none failed (sent once the last slice's last task ends); the" \
    "pace from the first task done to the last is given beside it. The benchmark's settings:" \
    "LocalBufferTaskSize $dispatch_buffer, OnlineTaskMaxNum $dispatch_online, DispatchConcurrency 4, admission" \
    "budgets out of the way; the same objects in 1 and in $dispatch_slices slices, the master handing out the next" \
    "slice when a report asks for it. The shipped-values row takes LocalBufferTaskSize, OnlineTaskMaxNum," \
    "DispatchConcurrency, TaskExpireTime, DispatchMaxRetryTimes and the [FlowControl] budgets of conf/agent.conf," \
    "for as many objects as QPS admits in $shipped_seconds s. Each agent run is paired with the task service's rate" \
    "(as in the task service rows, 200000 tasks) over as many connections, measured right after it."
  echo
  echo "## Notes"
  echo
  echo "- Task service: the pool is filled with zero-size tasks before each timed round; a worker connection asks" \
    "for TaskNum tasks per GetTask and reports each one with NotifyTask, so one task costs 1 + 1/TaskNum calls." \
    "The empty-record side makes the same number of calls over the same connections."
  if [[ -n ${BENCH_BASELINE:-} ]]; then
    echo "- Task service against an earlier server: the same client and tasks served, in turns, by the" \
      "task_service_bench of commit $(git -C "$root" rev-parse --short "$BENCH_BASELINE") (BENCH_BASELINE)," \
      "built in Release in a worktree of its own."
  fi
  echo "- Slice reading: the reader turns each line of a kept slice on tmpfs into a transfer task in the" \
    "migration's buffer under the buffer lock, as the dispatch does, for a migration with encrypted keys," \
    "endpoints and prefixes; getline reads the same file. Once with the memory of the round before kept in the" \
    "heap (a running agent reuses the memory of tasks already counted), once returned to the system after each" \
    "round, so that every task lands on fresh pages."
  echo "- HTTP stack: $max_concurrency objects at once over one connection pool of the project's transport; each" \
    "object is fetched from nginx and its body streamed into one signed PUT, or above BlockSize $block_size" \
    "into a multipart upload whose parts ($multi_max_concurrency at once) are ranged GETs streamed into part" \
    "uploads; no task service, no Content-Md5, no checks, no retries. The store streams each body into memory" \
    "while computing its MD5 (the Content-Md5 check and the ETag), on either side of the pair; it keeps up to" \
    "$store_kept_bytes bytes of the buffers of replaced objects for reuse."
  echo "- Store: plain PUTs of the large objects from the benchmark's memory over one connection, against GETs of" \
    "the same objects from nginx over one connection (the wire) and against one thread's MD5 of the same bytes" \
    "(the digest the store computes for every body); then over one connection per object, against GETs alike."
  echo "- Per object in the copy rows: the tool's CPU time and the requests the store served during its run" \
    "(the store counts them; the source's are not counted)."
  echo "- Usage: CPU seconds and peak RSS beside a rate are the measured tool's: of the agent and rclone" \
    "processes their CPU time from wait4 and their peak RSS from their own high-water mark (VmHWM, sampled while" \
    "they run: wait4's figure would count the benchmark process's memory at the child's exec), of the benchmark" \
    "process itself (its high-water mark reset before each run) for the in-process sides."
  echo "- Copy: the agent runs in the mixed role with MaxConcurrency $max_concurrency, MultiMaxConcurrency" \
    "$multi_max_concurrency, BlockSize $block_size (the part size), RPCRequestMaxTasks 100, RPCRequestInterval 10 ms," \
    "OnlineTaskMaxNum and LocalBufferTaskSize at least the object count, admission budgets out of the way;" \
    "a fresh fake master in the benchmark process lists one URL-list migration whose slice nginx serves." \
    "A run is timed from the master's first request to the moment the worker's access log holds a line for" \
    "every object (the final report, sent once the slice's last task ends, is awaited afterwards and must count every" \
    "object done and none failed). rclone copies from nginx (http backend) into the same store through its S3" \
    "calls with --transfers $max_concurrency --s3-upload-concurrency $multi_max_concurrency" \
    "--s3-upload-cutoff $block_size --s3-chunk-size $block_size --files-from --no-traverse --ignore-times" \
    "--s3-disable-checksum, timed from its start to its exit (its start-up included, the agent's not)." \
    "The shipped-settings row runs the same agent with the RPCRequestMaxTasks, RPCRequestInterval," \
    "OnlineTaskMaxNum, LocalBufferTaskSize, MaxConcurrency, QPS, BandWidth and FlowControlInterval of" \
    "conf/agent.conf, the rest as above."
  echo "- Copy at $latency_ms ms each way: the same tools, settings and store, with nginx and the store each behind" \
    "a TCP proxy on loopback in the benchmark process ($proxy_threads threads) that passes every piece of a" \
    "stream on $latency_ms ms after it arrived, in either direction (a latency: no cap on the rate), and holds" \
    "a new connection's first bytes for a handshake's round trip more; the agent (its source URLs and its" \
    "endpoint), the copier and rclone all go through it, the master and the agent's task service do not." \
    "Every tool at MaxConcurrency $max_concurrency (rclone --transfers and --checkers alike), then at each of" \
    "$latency_concurrency; the best-concurrency rows pair each tool at the concurrency of its highest rate." \
    "$latency_rounds round(s) without a warm-up, the tools in turns at each concurrency. The proxy's CPU time" \
    "beside each side is not counted in the copier's CPU time (the copier shares its process), but its buffers" \
    "are in the copier's peak RSS."
  if [[ -n $profile ]]; then
    echo
    echo "$profile"
  fi
  echo
  echo "## Commands"
  echo
  echo '```'
  echo "taskset -c $nginx_cpus /usr/sbin/nginx -p WORK/nginx -c WORK/nginx/nginx.conf   # config written by scripts/bench.sh"
  echo "taskset -c $store_cpus $build/tests/fakes/yot/main/fake_yot --port 0 --ak $ak --sk $sk --s3 1" \
    "--kept-buffer-bytes $store_kept_bytes --bucket $bucket"
  printf '%s\n' "${commands[@]}" | sed "s#$work#WORK#g"
  echo '```'
} >"$results"
echo "bench: wrote $results" >&2
