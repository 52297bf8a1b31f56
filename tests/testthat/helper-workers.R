# Tasks for the tests of the backends (test-parallel.R, test-batch-jobs.R).

# A task function that ends its worker process the first time it meets a
# task in `kill` (remembered in a file), every time for one in `always`,
# stops with an error for one in `fail`, and otherwise returns its task's
# number.
killing_task <- function(task, shared) {
  if (task$id %in% shared$kill && !file.exists(shared$flags[task$id])) {
    file.create(shared$flags[task$id])
    tools::pskill(Sys.getpid(), tools::SIGKILL)
    Sys.sleep(10)
  }
  if (task$id %in% shared$always) tools::pskill(Sys.getpid(), tools::SIGKILL)
  if (task$id %in% shared$fail) stop("no such model")
  task$id
}
