# The searches a user calls: search_exhaustive() (an enumeration of the
# space, or given configurations) and search_stochastic() (chains), for
# normal and generalised responses. Below them: the enumeration
# (enumeration.R), the chains (chains.R), the backends (backend.R), the
# evaluation of models (evaluation.R) and the models table (models-table.R).

# ---- Arguments ----------------------------------------------------------------

check_progress <- function(progress) {
  if (!is.logical(progress) || length(progress) != 1L || is.na(progress)) {
    arg_stop("progress", "must be TRUE or FALSE")
  }
  progress
}

# ---- Exhaustive search --------------------------------------------------------

#' Evaluate every model of a space
#'
#' Computes the log marginal likelihood, log prior and posterior probability of
#' every model of the space, or of the given configurations, with posterior
#' probabilities normalised over the models evaluated.
#'
#' A model that cannot be evaluated (more linear coefficients than the
#' observations allow, n < p + 1 with p the linear columns of the included
#' covariates, or a singular design such as an exactly collinear column) has `logMargLik` `NaN`, `R2` `NA` and `post` 0; the
#' posterior is normalised over the other models, and one warning says how
#' many models could not be evaluated and why.
#'
#' Where the hyper-g Bayes factor of a model falls back on its Laplace
#' approximation (the Gauss hypergeometric function overflows for large n and
#' high R2), the search gives one warning with the number of such models.
#'
#' The space is enumerated in ranges of model indices (the first covariate
#' varying fastest), without a table of configurations. A space of up to
#' 2^22 (about 4.2 million) models returns every model as a row. A larger
#' one, up to 2^40 models, returns the best `keep` models; its normalising
#' constant and its inclusion probabilities (attribute `inclusionProbs`, used
#' by [inclusion_probs()]) are still exact sums over the whole space, and the
#' posterior probabilities of the rows are relative to the whole space. So
#' are its meta models at cap 2 (attribute `metaModels`, used by
#' [aggregate_models()] with `cap = 2` or `cap = 1`): the posterior
#' probability of every pattern of excluded, linear and smooth covariates,
#' summed for spaces with a covariate that may be smooth and at most 2^20
#' such patterns. A linear-only space has no such sums (its meta models are
#' its models); there, and for other caps, [aggregate_models()] uses the kept
#' rows and warns how much of the posterior they hold. Before
#' an enumeration that will take more than about a minute, a message gives its
#' size and an estimate of its time from a short timed sample.
#'
#' For generalised responses the search evaluates every model in full by
#' default. With a finite `screen_margin` in [glm_options()] it screens
#' models instead, which can change the answer (see there): a first pass of
#' cheap values finds a reference log posterior (a hill climb from the null
#' model for an enumeration, every row for given configurations); a model
#' whose cheap Laplace value plus log prior lies more than the margin below
#' it keeps the cheap value instead of the full integrated Laplace
#' approximation, and its row of `diagnostics` has `screened` 1. Where the
#' cheap values are close to the full ones such models lie far below the
#' best one, and their probabilities stay below about exp(-margin); where
#' they are not (counts with large means, binomials with many trials) a
#' screened model may hold much of the mass. The reference and each model's decision depend on the space,
#' the prior and the rows only, never on how the search is split or on the
#' workers.
#'
#' @section Parallel runs:
#' With `cluster`, the ranges (512 of them, or one per three models for smaller
#' spaces) are handed out to whichever worker is free (two at a time, so that
#' the next range waits on the worker while it runs one), and the space's
#' data is sent once to each worker. On workers of this machine (those a
#' count starts, and a `parallel` cluster on "localhost"), the first ranges of
#' a screened search start while this session works out the reference of
#' the screening: until it is known they evaluate their models in full,
#' keeping what the screening would keep, so the result is the same. Once
#' the best `keep` models of the
#' ranges merged so far are known, a range sends back only the models that
#' beat the last of them. The ranges and the order in
#' which their results are merged depend only on the size of the space, so
#' the result is the same, to the last bit, in this process, on any number of
#' workers and on every backend. `cluster` may be a number of local worker
#' processes started for the call, a `parallel` cluster on any hosts (reused
#' and left running), or `"future"`: the ranges then run as futures under the
#' plan the user has set with `future::plan()` (multisession, cluster, callr,
#' or a batch scheduler through future.batchtools), as many at once as the
#' plan has workers, in groups of consecutive ranges: at most two futures
#' per worker of the plan (`future::nbrOfWorkers()`). Under a
#' future.batchtools plan the search submits the jobs itself: one batchtools
#' registry for the search (under the folder `future.cache.path`, which the
#' jobs must see), one job per worker of the plan, each running a group of
#' ranges, all submitted in one call with the plan's template, resources and
#' cluster functions, so that batchtools sleeps its `scheduler.latency` once
#' rather than once per job. With `ncpus = k` among the plan's resources each
#' job runs its ranges in k processes (the package's Slurm template asks for
#' k CPUs per job). A plan whose cluster functions it cannot read
#' (registry options, a custom plan without cluster functions) gets one
#' future per group instead, with a message saying why
#' (`options(quillmoor.batch_jobs = FALSE)` asks for futures under any
#' plan, without the message). Workers load quillmoor from the
#' library this session loaded it from; a worker that cannot says so in an
#' error.
#'
#' The local workers that a count starts send their results without delay
#' (TCP_NODELAY); a cluster of your own does so when its workers set the
#' option `socketOptions` before they connect, as in
#' `parallel::makePSOCKcluster(4, rscript_args = c("-e",
#' shQuote("options(socketOptions = 'no-delay')")))`: a search of short
#' ranges otherwise waits up to some 40 ms for a result now and then.
#'
#' A range whose worker fails (its process ends) is run again on another
#' worker once; if that fails too, the search stops with an error naming the
#' range. A dead worker of the local workers a count started is replaced by
#' a new one. Under `"future"` a group of ranges whose future fails so is
#' run again as a new future of the plan (on a batch scheduler, a new job of
#' the search's registry, also when batchtools records an error of the job),
#' and a second failure stops the search naming the range of models of the
#' group and what to check (a batch search keeps its registry, with the
#' jobs' logs, and names its folder); a plan of persistent workers (multisession, a
#' cluster) does not replace a worker that has died and may send later
#' futures to it, where they fail before they run: those run in a local
#' worker process that the search starts for them. Under a
#' future.batchtools Slurm plan, `$USER` must be set. An interrupt stops
#' the search: workers started for the call are ended, a user's cluster
#' finishes the ranges it is running.
#'
#' With `checkpoint = "file.rds"`, the merged results are saved to the file as
#' ranges finish (at most every few seconds, and when the search stops or is
#' interrupted); the same call with the same file resumes where the search
#' stopped, for example a batch job that hit its wall-time limit. The file
#' records the space, prior and `keep` it belongs to, and a call with another
#' refuses it. It is written through a new temporary file of its folder
#' (created exclusively, so never through a link planted in a shared folder)
#' and is readable by its owner alone; it carries a digest of its contents,
#' and a file that was cut short, altered or is inconsistent with the search
#' is refused as damaged. The folder must be writable before the search
#' starts. While a search runs, a lock file `<checkpoint>.lock` keeps a
#' second one off the same checkpoint; a lock left by a process of the same
#' host that has ended is taken over, one from another host (a batch job
#' killed on another node) must be removed by hand.
#'
#' Configurations given in `models` are evaluated as they are, in chunks of
#' rows handed out in the same way on a cluster.
#'
#' @section A grid that grows:
#' On a space whose grid may grow (the default grid of [model_space()], see
#' its `grow`), the enumeration goes on over the grown space while a
#' covariate's top degree binds: each round evaluates only the models the
#' grown grids add (for a space of at most 2^22 models without screening;
#' otherwise it enumerates the grown space anew), and the table is the one
#' of the final space, as a search of that space with the same grids given
#' explicitly would give it. With `progress`, a message gives the size of
#' each round before it runs. A search with `checkpoint` or given `models`
#' does not grow the grid.
#'
#' @param space A model space from [model_space()].
#' @param model_prior Prior over the model space: `"dependent"` (the default),
#'   `"dep.linear"`, `"independent"`, `"exponential"` or `"uniform"`; see
#'   [model_priors] for their definitions.
#' @param models Optional matrix or data frame of configurations (one model per
#'   row, one column per covariate, whole degrees from the grid). By default
#'   the whole space is enumerated, up to 2^40 models.
#' @param cluster Where to run the search: `NULL` (this process), a number of
#'   local worker processes started for the call, a `parallel` cluster (on any
#'   hosts; reused and left running) or `"future"` (the plan set with
#'   `future::plan()`). See the section on parallel runs.
#' @param progress Show the progress bar on the console; by default in
#'   interactive sessions. With `FALSE` the search prints nothing.
#' @param keep For a space of more than 2^22 models, how many of the best
#'   models to return as rows; smaller spaces return every model.
#' @param checkpoint Optional path of an `.rds` file in which an enumeration
#'   saves its merged results as it goes, and from which the same call
#'   resumes.
#' @return A `quillmoor_models` data frame: one column per covariate (its degrees
#'   of freedom), then `logMargLik`, `logPrior`, `post` and (normal responses)
#'   `R2`, sorted by
#'   `post` decreasing, with the attribute `logNormConst` (log of the sum of the
#'   unnormalised posterior over the models that could be evaluated),
#'   `topDegree` (the covariates whose top degree of the grid binds, with
#'   their mass there, `below` at the next lower degree and `evidence`, how
#'   many times the top degree's mass the next degree up would hold; a
#'   warning names them and says what a wider grid costs; see `grow` in
#'   [model_space()]), `grown` where the search grew the default grid (the
#'   `rounds`, the `covariates` whose grids grew, their grids `from` and
#'   `to`, and why growth `stopped` where a top degree still binds) and, for
#'   an enumeration of the space, `numModels` (its size);
#'   for one that keeps only its best models, `numReturned`, `inclusionProbs`
#'   (exact over the whole space) and `metaModels` (NULL, or a list of
#'   `radix`, 3 or 2 per covariate, `pattern`, the mixed-radix indices of the
#'   patterns with mass, first covariate fastest, and their `post`). For
#'   generalised responses the attribute `diagnostics` holds, row by row, the
#'   mode and variance of z = log(g), the number of z values visited and of
#'   IWLS iterations of each model, and `screened` (1 where the model kept
#'   its cheap value, 0 otherwise).
#'
#'   `R2` is the coefficient of determination of the model's linear terms after
#'   its spline terms have been integrated out: with V = I + sum_j rho_j Z_j
#'   Z_j', the part of the V^-1-weighted sum of squares of the centred response
#'   that the linear terms explain. For linear models it is the usual R2. For
#'   spline models it is not the R2 of the fitted curves: the splines absorb
#'   part of the variation first, so R2 can fall as a spline gets more degrees
#'   of freedom: on MASS::Boston (`medv ~ .`, the default grid and basis),
#'   every covariate that may be smooth as a spline with 2 degrees of freedom
#'   shows 0.752, with 4 degrees 0.743, and the all-linear model 0.741,
#'   although the log marginal likelihoods are -2324, -2287 and -2390.
#'   Compare models by `post` or `logMargLik`, not by `R2`.
#' @seealso [search_stochastic()] for spaces too large to enumerate,
#'   [inclusion_probs()], [aggregate_models()], [summary.quillmoor_models()].
#' @examples
#' aq <- airquality[complete.cases(airquality), ]
#' space <- model_space(log(Ozone) ~ Wind + Temp, data = aq,
#'                      degrees = 0:3, basis_dim = 5)
#' models <- search_exhaustive(space, progress = FALSE)
#' models
#' @export
search_exhaustive <- function(space, model_prior = "dependent", models = NULL,
                              cluster = NULL, progress = interactive(), keep = 10000,
                              checkpoint = NULL) {
  check_space(space)
  model_prior <- check_model_prior(model_prior, space)
  check_cluster(cluster)
  progress <- check_progress(progress)
  keep <- check_count(keep, "keep", min = 1, max = .Machine$integer.max)
  checkpoint <- check_checkpoint(checkpoint)
  if (is.null(models)) {
    if (space_grows(space) && is.null(checkpoint)) {
      return(search_enumerate_grown(space, model_prior, keep, cluster, progress))
    }
    return(search_enumerate(space, model_prior, keep, cluster, progress, checkpoint))
  }
  if (!is.null(checkpoint)) {
    arg_stop("checkpoint", "applies to an enumeration of the space, not to configurations ",
             "given in `models`")
  }
  configs <- check_config_matrix(models, space)

  computation <- search_computation(space, progress && is.null(cluster))
  values <- with_backend(cluster, function(backend) {
    if (screens(computation)) {
      computation$screenReference <- configs_screen_reference(configs, space, model_prior,
                                                              computation, backend)
    }
    configs_runs(configs, space, model_prior, computation, backend, progress)
  })
  res <- bind_runs(values)
  raise_collected_warnings(warning_counts(values))

  # Models that could not be evaluated leave the normalisation: post 0, and
  # their R2 (which the native routine leaves undefined) NA.
  bad <- is.na(res$logMargLik)
  normalised <- posterior_probs(res$logMargLik + res$logPrior)
  log_norm_const <- normalised$logNormConst
  if (!is.null(cluster) || any(bad)) res$post <- normalised$post
  if (!is.null(res$R2)) res$R2[bad] <- NA_real_
  warn_unfit(bad, configs, space$n, space_column_counts(space))
  # Only over the whole space: the share of given configurations at the top
  # degree says nothing about the grid.
  top_degree <- if (is.null(models) && !all(bad)) warn_top_degree(configs, res$post, space)

  new_models_table(configs,
                   list(logMargLik = res$logMargLik, logPrior = res$logPrior,
                        post = res$post, R2 = res$R2),
                   space,
                   list(model_prior = model_prior, search = "exhaustive",
                        logNormConst = log_norm_const,
                        diagnostics = attr(res, "diagnostics"), topDegree = top_degree))
}

# The native results of the given configurations, as a list of frames in
# row order: one run in this process (with its progress bar), chunks of rows
# handed out as workers become free on another backend.
configs_runs <- function(configs, space, model_prior, computation, backend, progress) {
  if (backend$type == "process") {
    return(list(native_search_exhaustive(space_kind_name(space), space$data, model_prior,
                                         configs, computation,
                                         progress)))
  }
  if (!is.null(computation)) computation$verbose <- FALSE
  lapply(exhaustive_on_backend(configs, space, model_prior, computation, backend), `[[`,
         "value")
}

# The frames of runs bound in order, with their diagnostics.
bind_runs <- function(values) {
  if (length(values) == 1L) return(values[[1L]])
  res <- do.call(rbind, values)
  diagnostics <- lapply(values, attr, "diagnostics")
  if (all(vapply(diagnostics, is.data.frame, logical(1)))) {
    attr(res, "diagnostics") <- do.call(rbind, diagnostics)
  }
  res
}

# Given configurations on a backend: chunks of rows handed out as workers
# become free, results in row order.
exhaustive_on_backend <- function(configs, space, model_prior, computation, backend) {
  n <- nrow(configs)
  n_tasks <- min(n, 512L)
  bounds <- unique(round(n * (0:n_tasks) / n_tasks))
  tasks <- lapply(seq_len(length(bounds) - 1L), function(i) {
    rows <- seq.int(bounds[i] + 1, bounds[i + 1L])
    list(configs = configs[rows, , drop = FALSE],
         label = sprintf("the rows %d to %d of `models`", rows[1L], rows[length(rows)]))
  })
  shared <- list(kind = space_kind_name(space), data = space$data, model_prior = model_prior,
                 computation = computation)
  runs <- vector("list", length(tasks))
  run_tasks(backend, tasks, "exhaustive_task", shared, function(id, value) {
    runs[[id]] <<- value
  })
  runs
}

# ---- Screening ------------------------------------------------------------------

# The reference for given configurations: a first pass of cheap values over
# every row (reference +Inf screens every model that has one), then the full
# values of the best few rows (ties by row order). Both depend on the rows
# alone, not on how they are split into chunks.
configs_screen_reference <- function(configs, space, model_prior, computation, backend) {
  computation$verbose <- FALSE
  cheap <- bind_runs(configs_runs(configs, space, model_prior,
                                  utils::modifyList(computation, list(screenReference = Inf)),
                                  backend, FALSE))
  top <- utils::head(order(-(cheap$logMargLik + cheap$logPrior), na.last = NA),
                     screen_candidates)
  if (length(top) == 0L) return(NA_real_)
  full <- native_search_exhaustive(space_kind_name(space), space$data, model_prior,
                                   configs[top, , drop = FALSE], computation)
  screen_reference_of(full$logMargLik + full$logPrior)
}

exhaustive_task <- function(task, shared) {
  task_result(native_search_exhaustive(shared$kind, shared$data, shared$model_prior,
                                       task$configs, shared$computation))
}

# The enumeration of the whole space as a models table.
search_enumerate <- function(space, model_prior, keep, cluster, progress, checkpoint,
                             max_rows = max_full_models, warn_top = TRUE) {
  size <- space_size(space)
  if (size > max_stream_models) {
    arg_stop("space", "has ", format_count(size), " models, more than search_exhaustive() ",
             "enumerates (2^40); use search_stochastic() or pass the configurations in `models`")
  }
  full <- size <= max_rows
  keep <- if (full) size else min(keep, size)
  run <- stream_search(space, model_prior, keep, cluster, progress, checkpoint)
  raise_collected_warnings(run$warnings)
  res <- run$result
  configs <- decode_models(res$index, space, columns = TRUE)
  n_bad <- res$nBad
  # Normalised over the whole space, by the constant the ranges summed; as
  # posterior_probs() normalises, without its pass over the rows to find
  # those that cannot be evaluated where the ranges counted none.
  if (n_bad == 0 && is.finite(res$logNormConst[1L])) {
    bad <- logical(0)
    log_norm_const <- res$logNormConst[1L]
    post <- exp(res$logMargLik + res$logPrior - log_norm_const)
  } else {
    log_post <- res$logMargLik + res$logPrior
    bad <- is.na(log_post)
    normalised <- if (n_bad == size) posterior_probs(rep(NaN, length(bad))) else
      posterior_probs(log_post, res$logNormConst[1L])
    log_norm_const <- normalised$logNormConst
    post <- normalised$post
  }
  extras <- res$extras
  R2 <- extras$R2
  if (!is.null(R2) && n_bad > 0) R2[bad] <- NA_real_
  diagnostics <- search_diagnostics(space, extras)
  if (full) {
    warn_unfit(bad, configs, space$n, space_column_counts(space))
  } else if (n_bad > 0) {
    warning(sprintf(paste0("%s of %s models could not be evaluated (more covariates than ",
                           "the observations allow, or a singular design); they get post 0 ",
                           "and the posterior is normalised over the other models"),
                    format_count(n_bad), format_count(size)), call. = FALSE)
  }
  # Over the whole space: from every row, or from the streamed masses.
  top_degree <- if (n_bad < size) {
    masses <- if (!full) exp(res$logMass - log_norm_const)
    top <- top_degree_mass(configs, post, space, masses)
    if (warn_top) {
      warn_top_degree(space = space,
                      top = confirm_top_degree(top, space, configs, res$logMargLik, post,
                                               model_prior))
    } else {
      top
    }
  }
  attrs <- list(model_prior = model_prior, search = "exhaustive",
                logNormConst = log_norm_const, diagnostics = diagnostics,
                numModels = size, topDegree = top_degree)
  if (!full) {
    attrs$inclusionProbs <- if (n_bad < size) stream_inclusion(res, space)
    attrs$metaModels <- if (n_bad < size) stream_meta_models(res, log_norm_const)
    attrs$numReturned <- length(post)
  }
  new_models_table(configs,
                   list(logMargLik = res$logMargLik, logPrior = res$logPrior,
                        post = post, R2 = R2),
                   space, attrs)
}

# ---- Stochastic search --------------------------------------------------------

# Largest cache the default n_cache asks for: each cached model costs about
# 200 bytes natively plus 16 per included covariate, and 4 bytes per
# covariate in the result's matrix of configurations.
max_default_cache <- 1e5

# The models of one chain's result as a configuration matrix (integer, one
# row per model, best first) and value columns, as the native chain returns
# them.
chain_models <- function(raw, n_covs) {
  configs <- raw$configs
  if (is.null(configs)) configs <- matrix(integer(0), 0L, n_covs)
  list(configs = configs,
       values = list(logMargLik = raw$logMargLik, logPrior = raw$logPrior,
                     post = raw$post, hits = raw$hits))
}

# For each row of an integer matrix of configurations (entries 0 or more),
# the first row with the same configuration. Rows are told apart by an exact
# integer projection (integer weights up to 2^30, so that every partial sum of
# entries up to 2^22 over fewer than 2^20 columns stays an integer below
# 2^53, in any order of summation); a row is then checked against the first
# row of its projection, and any clash of two different configurations falls
# back to keys written out in full.
config_groups <- function(configs) {
  n <- nrow(configs)
  if (n == 0L) return(integer(0))
  # Weights without linear structure (a sum of two never meets another).
  weights <- floor((abs(sin(seq_len(ncol(configs)) * 12.9898)) * 43758.5453) %% 1 * 2^30) + 1
  exact <- ncol(configs) < 2^20 && max(abs(configs)) < 2^22
  if (exact) {
    projection <- drop(configs %*% weights)
    group <- match(projection, projection)
    check <- which(group != seq_len(n))
    if (length(check) == 0L ||
        all(rowSums(configs[check, , drop = FALSE] != configs[group[check], , drop = FALSE]) == 0)) {
      return(group)
    }
  }
  key <- apply(configs, 1L, paste, collapse = "-")
  match(key, key)
}

# Per covariate (column), the sums of `post` over the rows whose entry is
# included (> 0), smooth (> 1) and at `tops` (the covariate's top degree),
# each in row order in extended precision as colSums() of post times the
# indicator would give them: only the non-zero entries are read. `post` must
# be finite.
config_column_sums <- function(configs, post, tops) {
  n <- nrow(configs)
  p <- ncol(configs)
  at <- which(configs != 0L)
  values <- configs[at]
  column <- (at - 1) %/% n + 1
  weight <- post[(at - 1) %% n + 1]
  by_column <- function(keep) {
    sums <- vapply(split(weight[keep], factor(column[keep], levels = seq_len(p))), sum,
                   numeric(1))
    names(sums) <- colnames(configs)
    sums
  }
  list(included = by_column(values > 0L), smooth = by_column(values > 1L),
       top = by_column(values == tops[column]))
}

# Union of several chains' models by configuration: visits added, posterior
# renormalised over the union.
merge_chains <- function(chains, n_covs) {
  configs <- do.call(rbind, lapply(chains, `[[`, "configs"))
  values <- lapply(c("logMargLik", "logPrior", "hits"), function(k) {
    unlist(lapply(chains, function(ch) ch$values[[k]]))
  })
  names(values) <- c("logMargLik", "logPrior", "hits")
  group <- config_groups(configs)
  first <- group == seq_along(group)
  hits <- vapply(split(values$hits, factor(group, levels = which(first))), sum, numeric(1))
  normalised <- posterior_probs(values$logMargLik[first] + values$logPrior[first])
  list(configs = configs[first, , drop = FALSE],
       values = list(logMargLik = values$logMargLik[first],
                     logPrior = values$logPrior[first],
                     post = normalised$post,
                     hits = as.integer(hits)),
       logNormConst = normalised$logNormConst)
}

#' Search the model space with a Markov chain
#'
#' Runs the Metropolis-Hastings chain over model configurations: each step moves
#' one covariate one position along its grid of degrees (or in and out for a
#' linear-only covariate), or swaps the degrees of two covariates that may be
#' smooth. The best models seen are kept in a cache of `n_cache` models.
#' The table's `post` and the normalising constant are relative to the cached
#' models: `post` is the exact posterior renormalised over the models the
#' caches hold at the end. Beside it, the attribute `cacheShare` (shown by
#' the print) estimates the cached models' share of the whole posterior: the
#' best cached models, which hold half of the cache's `post`, were visited in
#' a share s of the iterations, so the cache holds about 2s of the posterior. [inclusion_probs()] gives by
#' default the chains' visit frequencies, which the chains count themselves
#' whatever the cache keeps, with their Monte Carlo standard errors.
#' The chain computes every model's full value: it does not screen (the
#' `screen_margin` of [glm_options()] applies to [search_exhaustive()]).
#'
#' On a space whose grid may grow (see `grow` in [model_space()]), after the
#' chains a covariate whose top degree binds among the cached models gets a
#' wider grid, and chains of the same length run again over the grown space
#' from the best model found, until no top degree binds or growth reaches its
#' cap; the result is that of the last chains, over the final space. With
#' `progress`, a message gives the cost of each round before it runs.
#'
#' @section The cache and its size:
#' Once the cache is full, a better model evicts the worst cached one, and
#' `post` and the renormalised inclusion probabilities
#' (`inclusion_probs(estimate = "cache")`) then cover only the models that
#' were kept; they lean towards the best models. On MASS::UScrime (`y ~ .`, 15 linear covariates, 32,768
#' models, a chain of 1e5 steps after `set.seed(1)`), the inclusion
#' probability of `So` comes out as 0.103 with `n_cache = 200` and 0.212 with
#' 2000, both caches full, and 0.243 with 20000, which the chain never filled,
#' against 0.250 from the exhaustive search. The default `n_cache` is
#' therefore one more than the chain length (at most 100,000, and at most the
#' size of the space): a chain of the default length can then keep every model
#' it visits, and what remains is the error of a chain that has not visited
#' every model. When the cache fills up, the printed
#' result says so; a larger `n_cache` or `search_exhaustive()` give estimates
#' that do not depend on it. The visit frequencies of [inclusion_probs()] do
#' not depend on the cache at all.
#'
#' Several chains (`chains > 1`) run independently, one after the other or on
#' `cluster` (local workers, a `parallel` cluster or `"future"`, as for
#' [search_exhaustive()]). Chain i draws from its own L'Ecuyer-CMRG random
#' number stream, the i-th stream derived from one draw of the session's
#' generator (see [parallel::nextRNGStream()]): `set.seed()` reproduces the
#' run, the result is the same in this process and on any number of workers,
#' and the session's generator kind is left as it was. Their caches are merged: the union of the models by
#' configuration, visits added, posterior probabilities and inclusion
#' probabilities recomputed over the union, of which the best `n_models` are
#' returned. Their visit frequencies are pooled, and their batch means too
#' for the Monte Carlo standard error.
#'
#' @inheritParams search_exhaustive
#' @param chain_length Number of iterations of each chain.
#' @param n_cache Capacity of each chain's model cache. By default
#'   `chain_length + 1`, at most 100,000 and at most the number of models in
#'   the space.
#' @param n_models Number of best models to return in the table. The inclusion
#'   probabilities and [aggregate_models()] use every cached model whatever
#'   `n_models` is.
#' @param start Configuration of the first state (named, or in covariate order;
#'   entries of the grid, 0 or 1 for linear-only covariates). By default the
#'   model without covariates. It must be a model that can be evaluated.
#' @param chains Number of independent chains.
#' @param cluster Where to run the chains: `NULL` (this process), a number of
#'   local worker processes, a `parallel` cluster or `"future"`.
#' @param progress Show the progress bar and the chain's closing counts on the
#'   console; by default in interactive sessions. With `FALSE` the search prints
#'   nothing; the counts are attributes of the result either way.
#' @return A `quillmoor_models` data frame: one column per covariate, then
#'   `logMargLik`, `logPrior`, `post` and `hits` (visits of the chain), sorted by
#'   `post` decreasing, with attributes `inclusionProbs` (data frame `covariate`,
#'   `included`, `smooth`, over all cached models), `logNormConst`,
#'   `numVisited` (number of models cached at the end), `cache` (the
#'   configurations and `post` of all cached models), `cacheFull` (whether a
#'   chain's cache filled up, so that models may have been dropped),
#'   `n_cache`, and the chain's closing counts `numNonIdentifiable` (proposals
#'   that could not be evaluated, summed over the chains), `numCached` and
#'   `numReturned` (rows of the table), `topDegree` and `grown` as for
#'   [search_exhaustive()], over the cached models, `cacheShare` (an
#'   estimate of the cached models' share of the whole posterior) and `chainInclusion` (the chains' own
#'   estimates, read by [inclusion_probs()]). `inclusionProbs` is the
#'   estimate renormalised over the cache.
#' @examples
#' aq <- airquality[complete.cases(airquality), ]
#' space <- model_space(log(Ozone) ~ Wind + Temp, data = aq,
#'                      degrees = 0:3, basis_dim = 5)
#' set.seed(1)
#' models <- search_stochastic(space, chain_length = 500, progress = FALSE)
#' models
#' inclusion_probs(models)
#' @export
search_stochastic <- function(space, model_prior = "dependent", chain_length = 10000,
                              n_cache = NULL, n_models = 100, start = NULL, chains = 1,
                              cluster = NULL, progress = interactive()) {
  check_space(space)
  model_prior <- check_model_prior(model_prior, space)
  chain_length <- check_count(chain_length, "chain_length", min = 0)
  if (!is.null(n_cache)) n_cache <- check_count(n_cache, "n_cache", min = 1)
  n_models <- check_count(n_models, "n_models", min = 1)
  chains <- check_count(chains, "chains", min = 1)
  check_cluster(cluster)
  progress <- check_progress(progress)
  n_covs <- length(space$covariates)
  start <- if (is.null(start)) rep(0, n_covs) else
    check_config(start, space, arg = "start", grid_only = TRUE)
  # A start model that cannot be evaluated would hold the chain for ever. Its
  # warnings, if any, come again from the chain, which evaluates it too.
  if (is.na(suppressWarnings(space_log_marg_lik(space, start)))) {
    arg_stop("start", "is a model that cannot be evaluated (more covariates than ",
             "the observations allow, or a singular design); start from another model")
  }
  run <- function(space, start, warn_top) {
    run_chains(space, model_prior, chain_length, n_cache, n_models, start, chains, cluster,
               progress, warn_top)
  }
  if (space_grows(space)) {
    return(search_stochastic_grown(space, model_prior, function(grown, best) {
      run(grown, if (is.null(best)) start else best, FALSE)
    }, chain_length, chains, progress))
  }
  run(space, start, TRUE)
}

# The chains of search_stochastic() over `space` from `start`, as its
# models table; `warn_top` gives the top-degree warning.
run_chains <- function(space, model_prior, chain_length, n_cache, n_models, start, chains,
                       cluster, progress, warn_top) {
  n_covs <- length(space$covariates)
  size <- space_size(space)
  if (is.null(n_cache)) n_cache <- as.integer(min(chain_length + 1, max_default_cache, size))

  # Every chain returns its whole cache: the table keeps the best n_models,
  # the inclusion probabilities and meta models use all of them.
  # The start model's names name the columns of the chain's configurations.
  options <- list(startModel = stats::setNames(as.numeric(start), space$covariates),
                  chainlength = chain_length,
                  nCache = n_cache, nModels = n_cache)
  # Chain i runs on random-number stream i wherever it runs.
  streams <- chain_streams(chains)
  tasks <- lapply(seq_len(chains), function(i) {
    list(seed = streams[[i]], label = sprintf("chain %d", i),
         progress = progress && is.null(cluster))
  })
  shared <- list(kind = space_kind_name(space), data = space$data, model_prior = model_prior,
                 options = options,
                 computation = search_computation(space, progress && is.null(cluster)))
  runs <- vector("list", chains)
  with_backend(cluster, function(backend) {
    run_tasks(backend, tasks, "chain_task", shared, function(id, value) {
      runs[[id]] <<- value
    })
  })
  raise_collected_warnings(sum_warning_counts(lapply(runs, `[[`, "warnings")))
  runs <- lapply(runs, `[[`, "value")
  per_chain <- lapply(runs, function(r) chain_models(r, n_covs))
  cache_full <- vapply(runs, function(r) isTRUE(attr(r, "cacheFull")), logical(1))

  if (chains == 1L) {
    raw <- runs[[1L]]
    all_models <- per_chain[[1L]]
    incl <- attr(raw, "inclusionProbs")
    inclusion <- data.frame(covariate = space$covariates,
                            included = as.numeric(incl$included),
                            smooth = as.numeric(incl$smooth),
                            stringsAsFactors = FALSE)
    log_norm_const <- as.numeric(attr(raw, "logNormConst"))
  } else {
    all_models <- merge_chains(per_chain, n_covs)
    post <- all_models$values$post
    inclusion <- if (all(is.finite(post))) {
      sums <- config_column_sums(all_models$configs, post, rep(0L, n_covs))
      data.frame(covariate = space$covariates, included = sums$included,
                 smooth = sums$smooth, stringsAsFactors = FALSE, row.names = NULL)
    } else {
      inclusion_from(all_models$configs, post, space$covariates)
    }
    log_norm_const <- all_models$logNormConst
  }
  num_visited <- nrow(all_models$configs)
  best <- order(all_models$values$post, decreasing = TRUE, na.last = TRUE)
  # A chain returns its models best first: its matrix is then the cache's
  # as it is, without a copy of p entries per model.
  in_order <- identical(best, seq_along(best))
  configs <- all_models$configs
  if (!in_order) configs <- configs[best, , drop = FALSE]
  if (!is.integer(configs)) storage.mode(configs) <- "integer"
  if (!identical(dimnames(configs), list(NULL, space$covariates))) {
    dimnames(configs) <- list(NULL, space$covariates)
  }
  cache <- list(configs = configs, post = all_models$values$post[best])
  rm(configs)
  best <- best[seq_len(min(n_models, length(best)))]
  res <- list(configs = all_models$configs[best, , drop = FALSE],
              values = lapply(all_models$values, function(v) v[best]))
  non_identifiable <- sum(vapply(runs, function(r) as.integer(attr(r, "numNonIdentifiable")),
                                 integer(1)))
  # One chain's masses per degree come with it, summed over its rows as
  # degree_masses() would sum them; merged or reordered rows are summed here.
  masses <- if (chains == 1L && in_order) runs[[1L]]$degreeMass
  top_degree <- top_degree_mass(cache$configs, cache$post, space, masses)
  if (warn_top) {
    top_degree <- warn_top_degree(space = space,
                                  top = confirm_top_degree(top_degree, space, res$configs,
                                                           res$values$logMargLik,
                                                           res$values$post, model_prior))
  }
  # The chains' own estimates, from their visits whatever the caches kept.
  estimates <- chain_estimates(lapply(runs, function(r) attr(r, "visits")),
                               all_models$values$hits, all_models$values$post,
                               chain_length, space)
  estimates$cache_exhausted <- num_visited >= size

  new_models_table(res$configs, res$values, space,
                   list(model_prior = model_prior, search = "stochastic",
                        chains = chains, inclusionProbs = inclusion,
                        logNormConst = log_norm_const, numVisited = num_visited,
                        cache = cache, n_cache = n_cache,
                        cacheFull = any(cache_full) && n_cache < size,
                        numNonIdentifiable = non_identifiable,
                        numCached = num_visited, numReturned = length(best),
                        topDegree = top_degree, chainInclusion = estimates,
                        cacheShare = estimates$cache_share))
}
