# Chains as tasks: one random-number stream per chain, and the native chain
# run with it on whichever backend the search uses.

# One L'Ecuyer-CMRG stream per chain, derived from one draw of the session's
# generator: the session's seed advances by that draw (so set.seed()
# reproduces the run) and its generator kind is left as it was. Stream i
# depends only on i, not on where the chain runs.
chain_streams <- function(chains) {
  base <- sample.int(.Machine$integer.max, 1L)
  user_seed <- get(".Random.seed", envir = globalenv(), inherits = FALSE)
  on.exit(assign(".Random.seed", user_seed, envir = globalenv()), add = TRUE)
  set.seed(base, kind = "L'Ecuyer-CMRG")
  seed <- get(".Random.seed", envir = globalenv(), inherits = FALSE)
  streams <- vector("list", chains)
  for (i in seq_len(chains)) {
    streams[[i]] <- seed
    seed <- parallel::nextRNGStream(seed)
  }
  streams
}

# Runs `fun()` with the generator state `seed`, leaving the caller's state as
# it was.
with_seed <- function(seed, fun) {
  old <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
  on.exit({
    if (is.null(old)) {
      rm(".Random.seed", envir = globalenv())
    } else {
      assign(".Random.seed", old, envir = globalenv())
    }
  }, add = TRUE)
  assign(".Random.seed", seed, envir = globalenv())
  fun()
}

# One chain as a task: its stream, then the native chain.
chain_task <- function(task, shared) {
  with_seed(task$seed, function() {
    task_result(native_search_stochastic(shared$kind, shared$data, shared$model_prior,
                                         shared$options, shared$computation,
                                         isTRUE(task$progress)))
  })
}

