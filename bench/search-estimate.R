# The estimate that a search of more than 1024 models takes of its own time,
# beside the time the search then takes: a linear-only normal space of 2^20
# models (n = 60, 20 covariates), whose first models each build a table of
# Bayes factors that the estimate must not count for every model, and an
# additive space of 5^7 = 78125 models (n = 200, seven smooth covariates,
# degrees 0:4). One process, no workers.
#   Rscript bench/search-estimate.R   (after make install)
lib <- Sys.getenv("QUILLMOOR_LIB", file.path(getwd(), ".lib"))
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(quillmoor))

spaces <- list(
  "linear, 2^20 models" = local({
    set.seed(2)
    n <- 60
    d <- as.data.frame(matrix(rnorm(n * 20), n))
    d$y <- d$V1 - d$V2 + rnorm(n)
    model_space(y ~ ., d, degrees = 0:1)
  }),
  "additive, 5^7 models" = local({
    set.seed(3)
    n <- 200
    d <- as.data.frame(matrix(runif(n * 7), n))
    d$y <- sin(2 * pi * d$V1) + d$V2 + rnorm(n, sd = 0.5)
    model_space(y ~ ., d, degrees = 0:4, basis_dim = 6)
  })
)
for (name in names(spaces)) {
  space <- spaces[[name]]
  shared <- list(kind = quillmoor:::space_kind_name(space), data = space$data,
                 model_prior = "dependent", keep = 10,
                 computation = quillmoor:::search_computation(space, FALSE))
  size <- quillmoor:::space_size(space)
  estimate <- suppressMessages(quillmoor:::announce_search(
    space, shared, size, list(type = "process"), quillmoor:::stream_tasks(size)))
  elapsed <- system.time(suppressWarnings(search_exhaustive(space, progress = FALSE)))[["elapsed"]]
  cat(sprintf("%-22s estimate %7.2f s, search %7.2f s, ratio %.2f\n", name, estimate,
              elapsed, estimate / elapsed))
}
