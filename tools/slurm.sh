#!/usr/bin/env bash
# A one-host Slurm cluster for the tests, run as root on Debian:
#   tools/slurm.sh up      install what is missing, configure, start, wait
#   tools/slurm.sh down    stop the daemons (their state is kept)
#   tools/slurm.sh clean   stop them and remove their state and configuration
#   tools/slurm.sh status  exit 0 when the cluster answers
#   tools/slurm.sh test    up, tests/testthat/test-slurm.R against the package
#                          installed in $QUILLMOOR_LIB (make test-slurm), down
#
# QUILLMOOR_SLURM_CPUS=k at `up` gives the node k CPUs (job slots of one CPU)
# instead of all of its cores, so that a benchmark runs on a known number of
# slots; `down` then `up` again to change it.
#
# `up` installs Debian's slurm-wlm, slurmdbd, munge, mariadb-server and
# future.batchtools when they are missing, writes /etc/slurm/slurm.conf and
# /etc/slurm/slurmdbd.conf for this host (its name, its cores and memory as
# slurmd reports them, one partition "test"), then starts, without systemd,
# munged, a MariaDB server of its own (its own data folder under $STATE,
# reached on 127.0.0.1 only), slurmdbd (job accounting, so that `sacct`
# answers), slurmctld and slurmd, and waits until `sinfo` shows the node idle
# and `sacct` answers. Every daemon listens on this host only. Running `up`
# on a running cluster only checks it. Exit status: 0 up, 2 this machine
# cannot run it (not root, no apt-get, a daemon would not start), 1 other
# errors.
#
# A configuration in /etc/slurm that this script did not write (a host of a
# real cluster) is left alone: `up` refuses to run there.
#
# Jobs see the environment of the shell that submits them (sbatch exports it),
# so R_LIBS set there reaches the jobs' R. future.batchtools lists a user's
# jobs with `squeue --user=$USER`: set $USER in the submitting session
# (containers often leave it unset; `export USER=$(id -un)`).
set -euo pipefail

STATE="${QUILLMOOR_SLURM_STATE:-/var/lib/quillmoor-slurm}"
CLUSTER=quillmoor
PARTITION=test
DB_PORT=3419
DB_USER=slurm
ETC=/etc/slurm

log() { echo "slurm.sh: $*" >&2; }
cannot() { log "$*"; exit 2; }

pid_alive() {  # pid file
  [ -s "$1" ] && kill -0 "$(cat "$1")" 2>/dev/null
}

# Waits up to $1 seconds for the command in the remaining arguments.
wait_for() {
  local limit=$1 i=0
  shift
  until "$@" >/dev/null 2>&1; do
    i=$((i + 1))
    [ "$i" -le $((limit * 5)) ] || return 1
    sleep 0.2
  done
}

missing_packages() {
  local need=()
  command -v slurmctld >/dev/null 2>&1 || need+=(slurmctld)
  command -v slurmd >/dev/null 2>&1 || need+=(slurmd)
  command -v sbatch >/dev/null 2>&1 || need+=(slurm-client)
  command -v slurmdbd >/dev/null 2>&1 || need+=(slurmdbd)
  [ -e /usr/lib/x86_64-linux-gnu/slurm-wlm/accounting_storage_mysql.so ] ||
    ls /usr/lib/*/slurm-wlm/accounting_storage_mysql.so >/dev/null 2>&1 ||
    need+=(slurm-wlm-mysql-plugin)
  command -v munged >/dev/null 2>&1 || need+=(munge)
  command -v mariadbd >/dev/null 2>&1 || need+=(mariadb-server)
  Rscript --vanilla -e 'quit(status = !requireNamespace("future.batchtools", quietly = TRUE))' \
    >/dev/null 2>&1 || need+=(r-cran-future.batchtools)
  echo "${need[@]}"
}

install_missing() {
  local need
  need="$(missing_packages)"
  [ -n "$need" ] || return 0
  [ "$(id -u)" = 0 ] || cannot "not root: cannot install $need"
  command -v apt-get >/dev/null 2>&1 || cannot "no apt-get: cannot install $need"
  log "installing $need"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null 2>&1 || true
  # Services are started below, not by the packages' scripts.
  apt-get install -y -qq --no-install-recommends $need >"$STATE/apt.log" 2>&1 ||
    { tail -20 "$STATE/apt.log" >&2; cannot "apt-get install $need failed"; }
  [ -z "$(missing_packages)" ] || cannot "still missing after apt-get: $(missing_packages)"
}

refuse_foreign_config() {
  local f
  for f in slurm.conf slurmdbd.conf; do
    if [ -e "$ETC/$f" ] && ! grep -qs "tools/slurm.sh" "$ETC/$f"; then
      cannot "$ETC/$f was not written by this script: this host has a Slurm of its own"
    fi
  done
}

write_config() {
  local host node
  host="$(hostname -s)"
  # The node as slurmd sees it (cores, sockets, memory), so that slurmctld
  # never drains it for having less than configured.
  node="$(slurmd -C | head -1)"
  local cpus="${QUILLMOOR_SLURM_CPUS:-}"
  if [ -n "$cpus" ]; then
    case "$cpus" in *[!0-9]* | 0*) log "QUILLMOOR_SLURM_CPUS must be a positive count, not '$cpus'"; exit 1 ;; esac
    local have
    have="$(sed -n 's/.* CPUs=\([0-9]*\).*/\1/p' <<<"$node")"
    [ "$cpus" -le "$have" ] || { log "QUILLMOOR_SLURM_CPUS=$cpus: this host has $have CPUs"; exit 1; }
    # One socket of k cores, one thread each: never more than the host has,
    # so slurmd's report does not drain the node.
    node="NodeName=$host CPUs=$cpus Boards=1 SocketsPerBoard=1 CoresPerSocket=$cpus ThreadsPerCore=1 $(grep -o 'RealMemory=[0-9]*' <<<"$node")"
  fi
  mkdir -p "$ETC" "$STATE/ctld" "$STATE/d" "$STATE/log"
  cat >"$STATE/slurm.conf" <<EOF
# Written by quillmoor's tools/slurm.sh: a one-host cluster for the tests.
ClusterName=$CLUSTER
SlurmctldHost=$host(127.0.0.1)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CryptoType=crypto/munge
StateSaveLocation=$STATE/ctld
SlurmdSpoolDir=$STATE/d
SlurmctldPidFile=$STATE/slurmctld.pid
SlurmdPidFile=$STATE/slurmd.pid
SlurmctldLogFile=$STATE/log/slurmctld.log
SlurmdLogFile=$STATE/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SwitchType=switch/none
MpiDefault=none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
SchedulerType=sched/backfill
ReturnToService=2
JobAcctGatherType=jobacct_gather/linux
JobAcctGatherFrequency=30
AccountingStorageType=accounting_storage/slurmdbd
AccountingStorageHost=127.0.0.1
JobCompType=jobcomp/none
MailProg=/bin/true
MinJobAge=300
SlurmctldTimeout=30
SlurmdTimeout=60
$node NodeAddr=127.0.0.1 State=UNKNOWN
PartitionName=$PARTITION Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
  cat >"$STATE/slurmdbd.conf" <<EOF
# Written by quillmoor's tools/slurm.sh.
AuthType=auth/munge
DbdHost=localhost
DbdAddr=127.0.0.1
SlurmUser=root
PidFile=$STATE/slurmdbd.pid
LogFile=$STATE/log/slurmdbd.log
StorageType=accounting_storage/mysql
StorageHost=127.0.0.1
StoragePort=$DB_PORT
StorageUser=$DB_USER
StoragePass=$(cat "$STATE/db.pass")
StorageLoc=slurm_acct_db
EOF
  chmod 600 "$STATE/slurmdbd.conf"
  install -m 644 "$STATE/slurm.conf" "$ETC/slurm.conf"
  install -m 600 "$STATE/slurmdbd.conf" "$ETC/slurmdbd.conf"
}

start_munge() {
  if munge -n 2>/dev/null | unmunge >/dev/null 2>&1; then return 0; fi
  if [ ! -s /etc/munge/munge.key ]; then
    mkdir -p /etc/munge
    mungekey --create --keyfile=/etc/munge/munge.key 2>/dev/null ||
      dd if=/dev/urandom of=/etc/munge/munge.key bs=1 count=1024 2>/dev/null
    chown munge:munge /etc/munge/munge.key
    chmod 400 /etc/munge/munge.key
  fi
  mkdir -p /run/munge /var/log/munge /var/lib/munge
  chown munge:munge /run/munge /var/log/munge /var/lib/munge
  runuser -u munge -- munged --force || cannot "munged would not start"
  # A munged that was running before is left running by `down`.
  touch "$STATE/munged.ours"
  wait_for 10 sh -c 'munge -n | unmunge' || cannot "munge does not answer"
}

# MariaDB's folder belongs to its own user: data, socket, pid file, log.
MY="$STATE/mysql"
db() { mariadb --no-defaults --socket="$MY/mysqld.sock" -u root "$@"; }

start_mariadb() {
  if [ ! -d "$MY/data/mysql" ]; then
    rm -rf "$MY"
    mkdir -p "$MY/data"
    chown -R mysql:mysql "$MY"
    mariadb-install-db --no-defaults --user=mysql --datadir="$MY/data" \
      --auth-root-authentication-method=socket --skip-test-db \
      >"$STATE/log/mariadb-install.log" 2>&1 ||
      { tail -20 "$STATE/log/mariadb-install.log" >&2; cannot "mariadb-install-db failed"; }
  fi
  if ! pid_alive "$MY/mysqld.pid"; then
    setsid mariadbd --no-defaults --user=mysql --datadir="$MY/data" \
      --socket="$MY/mysqld.sock" --pid-file="$MY/mysqld.pid" \
      --bind-address=127.0.0.1 --port=$DB_PORT \
      --innodb-buffer-pool-size=128M --innodb-lock-wait-timeout=900 \
      --log-error="$MY/mariadb.log" </dev/null >/dev/null 2>&1 &
  fi
  wait_for 30 db -e 'select 1' || cannot "MariaDB would not start (see $MY/mariadb.log)"
  db <<EOF
CREATE DATABASE IF NOT EXISTS slurm_acct_db;
CREATE USER IF NOT EXISTS '$DB_USER'@'127.0.0.1' IDENTIFIED BY '$(cat "$STATE/db.pass")';
CREATE USER IF NOT EXISTS '$DB_USER'@'localhost' IDENTIFIED BY '$(cat "$STATE/db.pass")';
GRANT ALL ON slurm_acct_db.* TO '$DB_USER'@'127.0.0.1';
GRANT ALL ON slurm_acct_db.* TO '$DB_USER'@'localhost';
EOF
}

start_slurmdbd() {
  pid_alive "$STATE/slurmdbd.pid" || slurmdbd || cannot "slurmdbd would not start"
  wait_for 30 sacctmgr -n list cluster ||
    cannot "slurmdbd does not answer (see $STATE/log/slurmdbd.log)"
  if ! sacctmgr -n -P list cluster format=cluster | grep -qx "$CLUSTER"; then
    sacctmgr -i add cluster "$CLUSTER" >/dev/null
  fi
}

node_idle() {
  [ "$(sinfo -h -N -o '%T' 2>/dev/null | head -1)" = idle ]
}

start_slurm() {
  pid_alive "$STATE/slurmctld.pid" || slurmctld || cannot "slurmctld would not start"
  wait_for 30 scontrol ping || cannot "slurmctld does not answer (see $STATE/log/slurmctld.log)"
  pid_alive "$STATE/slurmd.pid" || slurmd || cannot "slurmd would not start"
  if ! wait_for 60 node_idle; then
    # A node left down or drained by an earlier run comes back.
    scontrol update nodename="$(hostname -s)" state=resume >/dev/null 2>&1 || true
    wait_for 30 node_idle ||
      cannot "the node is not idle: $(sinfo -h -N -o '%T %E') (see $STATE/log/slurmd.log)"
  fi
  wait_for 30 sacct -n -X -S now-1hour ||
    cannot "sacct does not answer (see $STATE/log/slurmdbd.log)"
}

up() {
  [ "$(id -u)" = 0 ] || cannot "the test cluster runs as root"
  refuse_foreign_config
  mkdir -p "$STATE/log"
  chmod 755 "$STATE"
  install_missing
  [ -s "$STATE/db.pass" ] || (umask 077; head -c 18 /dev/urandom | base64 | tr -d '/+=' >"$STATE/db.pass")
  write_config
  start_munge
  start_mariadb
  start_slurmdbd
  start_slurm
  log "up: $(sinfo -h -o '%P %D %c %m %T' | head -1) (partition, nodes, cpus, MB, state)"
}

stop_pid() {  # pid file, name
  local pid i
  [ -s "$1" ] || return 0
  pid="$(cat "$1")"
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    for i in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && { log "$2 did not stop; killing it"; kill -9 "$pid" 2>/dev/null || true; }
  fi
  rm -f "$1"
}

down() {
  # Jobs left by a test that was stopped would run on without their daemons.
  if pid_alive "$STATE/slurmctld.pid"; then
    squeue -h -o %A 2>/dev/null | xargs -r scancel 2>/dev/null || true
  fi
  stop_pid "$STATE/slurmd.pid" slurmd
  stop_pid "$STATE/slurmctld.pid" slurmctld
  stop_pid "$STATE/slurmdbd.pid" slurmdbd
  stop_pid "$MY/mysqld.pid" mariadbd
  if [ -e "$STATE/munged.ours" ]; then
    stop_pid /run/munge/munged.pid munged
    rm -f "$STATE/munged.ours"
  fi
  log "down"
}

# The Slurm test file with the cluster up, and the cluster stopped after it
# whatever its outcome; ends with the line "N passed, N failed" (a skip counts
# as failed: here the test must run). $USER is set when missing. A test that
# has not ended after $QUILLMOOR_SLURM_TEST_TIMEOUT seconds (600) is stopped
# and fails.
TEST_R='
lib <- commandArgs(TRUE)[1]
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(testthat))
library(quillmoor)
res <- test_file("tests/testthat/test-slurm.R", package = "quillmoor",
                 load_package = "installed", stop_on_failure = FALSE,
                 reporter = ProgressReporter$new(show_praise = FALSE))
df <- as.data.frame(res)
failed <- sum(df$failed) + sum(df$error) + sum(df$skipped)
cat(sprintf("\n%d passed, %d failed\n", sum(df$passed), failed))
quit(status = if (failed > 0) 1 else 0)
'

run_test() {
  local status=0 lib="${QUILLMOOR_LIB:-$PWD/.lib}"
  trap down EXIT
  up
  USER="${USER:-$(id -un)}" QUILLMOOR_TEST_SLURM=1 QUILLMOOR_TEST_BUILD=1 R_LIBS="$lib" \
    timeout "${QUILLMOOR_SLURM_TEST_TIMEOUT:-600}" Rscript --vanilla -e "$TEST_R" "$lib" ||
    status=$?
  [ "$status" != 124 ] || log "the test did not end in time"
  # Exit status 2 means that the cluster could not start.
  [ "$status" != 2 ] || status=1
  return "$status"
}

case "${1:-}" in
  up) up ;;
  test) cd "$(dirname "$0")/.." && run_test ;;
  down) down ;;
  clean)
    down
    rm -rf "$STATE"
    for f in slurm.conf slurmdbd.conf; do
      grep -qs "tools/slurm.sh" "$ETC/$f" && rm -f "$ETC/$f"
    done
    log "state removed"
    ;;
  status) scontrol ping >/dev/null 2>&1 && node_idle && sacct -n -X -S now-1hour >/dev/null 2>&1 ;;
  *) echo "usage: $0 up|down|clean|status" >&2; exit 1 ;;
esac
