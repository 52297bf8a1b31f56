# Argument checks of model spaces, configurations and searches. Every message
# names the argument first, then says what is wrong with it, in the form of
# stop_arg() (validation-utils.R), whose check_count() is used here too.

check_degrees <- function(degrees, basis_dim) {
  if (!is.numeric(degrees) || length(degrees) < 2L || anyNA(degrees)) {
    arg_stop("degrees", "must be a numeric vector of at least two whole numbers starting 0, 1")
  }
  if (!all(is_whole(degrees))) {
    arg_stop("degrees", "must hold whole numbers (got ",
             paste(format(degrees), collapse = ", "), ")")
  }
  # The size check comes before the integer conversion, which would turn a
  # huge degree into NA.
  top <- max(degrees)
  if (top >= basis_dim + 1L) {
    arg_stop("degrees", "has largest degree ", format(top), ", too large for basis_dim = ",
             basis_dim, "; it must be below basis_dim + 1 = ", basis_dim + 1L)
  }
  degrees <- as.integer(round(degrees))
  if (degrees[1] != 0L || degrees[2] != 1L) {
    arg_stop("degrees", "must start with 0, 1 (got ",
             paste(degrees, collapse = ", "), ")")
  }
  if (any(diff(degrees) <= 0L)) {
    arg_stop("degrees", "must be strictly increasing (got ",
             paste(degrees, collapse = ", "), ")")
  }
  # A spline with d degrees of freedom spends d - 1 of them in its basis of
  # basis_dim columns, so d - 1 must stay below basis_dim.
  top <- degrees[length(degrees)]
  if (top >= basis_dim + 1L) {
    arg_stop("degrees", "has largest degree ", top, ", too large for basis_dim = ",
             basis_dim, "; it must be below basis_dim + 1 = ", basis_dim + 1L)
  }
  degrees
}

# Largest spline basis: the searches factor matrices of basis_dim columns per
# smooth covariate for every model, and every basis holds n x basis_dim numbers.
max_basis_dim <- 100L

check_basis_dim <- function(basis_dim) {
  if (!is.numeric(basis_dim) || length(basis_dim) != 1L || !is_whole(basis_dim) ||
      basis_dim < 2 || basis_dim > max_basis_dim) {
    arg_stop("basis_dim", "must be a single whole number >= 2 and <= ", max_basis_dim,
             " (got ", describe_value(basis_dim), ")")
  }
  as.integer(round(basis_dim))
}

# "uniform" is passed on as it stands: the native priors give every model the
# same prior for a name they do not know.
model_prior_names <- c("dependent", "dep.linear", "independent", "exponential", "uniform")

check_model_prior <- function(model_prior, space) {
  if (!is.character(model_prior) || length(model_prior) != 1L ||
      !(model_prior %in% model_prior_names)) {
    arg_stop("model_prior", "must be one of ",
             paste0('"', model_prior_names, '"', collapse = ", "))
  }
  if (model_prior == "dep.linear" && length(space$degrees) < 3L) {
    arg_stop("model_prior", 'cannot be "dep.linear" for a grid of degrees without ',
             "spline degrees (above 1)")
  }
  model_prior
}

# A space is a plain list that a user may have changed: the sizes that the R
# layer allocates by (basis dimension, numbers of rows and covariates) must
# agree with each other and with the matrices before any work, or a changed
# size could ask for gigabytes or read past a matrix.
check_space <- function(space) {
  if (!inherits(space, "quillmoor_space") || !is.list(space)) {
    arg_stop("space", "must be a model space made by model_space()")
  }
  check_space_class(space)
  broken <- function(what) {
    arg_stop("space", "is not a valid model space (", what, "); build it again ",
             "with model_space()")
  }
  d <- space$data
  covs <- space$covariates
  if (!is.list(d)) broken("its `data` is not a list")
  if (!is.character(covs) || length(covs) == 0L || anyNA(covs)) {
    broken("its `covariates` are not a vector of names")
  }
  p <- length(covs)
  # The checks of model_space()'s own arguments, as a yes or no.
  passes <- function(check) tryCatch({
    check
    TRUE
  }, error = function(e) FALSE)
  bd <- space$basis_dim
  if (!passes(check_basis_dim(bd))) {
    broken(paste0("its `basis_dim` is not a whole number from 2 to ", max_basis_dim))
  }
  same_count <- function(x, value) {
    is.numeric(x) && length(x) == 1L && !is.na(x) && x == value
  }
  if (!same_count(d$dimSplineBasis, bd)) {
    broken("`data$dimSplineBasis` differs from `basis_dim`")
  }
  if (!same_count(d$nCovs, p)) {
    broken("`data$nCovs` differs from the number of covariates")
  }
  n <- space$n
  if (!is.numeric(n) || length(n) != 1L || !is_whole(n) || n < 1 ||
      !same_count(d$nObs, n)) {
    broken("`data$nObs` differs from `n`")
  }
  counts <- d$linearColumns
  if (!is.null(counts) && (!is.numeric(counts) || length(counts) != p || anyNA(counts) ||
                           any(counts < 1) || !all(is_whole(counts)) ||
                           sum(counts) > 1e7)) {
    broken("`data$linearColumns` is not one positive column count per covariate")
  }
  n_cols <- if (is.null(counts)) p else sum(counts)
  if (!is.matrix(d$X) || !is.numeric(d$X) ||
      !identical(dim(d$X), as.integer(c(n, n_cols)))) {
    broken("`data$X` is not a numeric matrix of n rows and the columns of the covariates")
  }
  if (!is.list(d$Z.list) || length(d$Z.list) != p ||
      !all(vapply(d$Z.list, function(z) {
        is.null(z) || (is.matrix(z) && is.numeric(z) && identical(dim(z), as.integer(c(n, bd))))
      }, logical(1)))) {
    broken("`data$Z.list` does not hold one n x basis_dim matrix (or NULL) per covariate")
  }
  if (!is.logical(d$continuous) || length(d$continuous) != p || anyNA(d$continuous)) {
    broken("`data$continuous` is not one TRUE or FALSE per covariate")
  }
  if (!is.null(counts) && any(d$continuous & counts > 1)) {
    broken("`data$continuous` makes a covariate with several columns smooth")
  }
  for (v in names(space$groups)) {
    g <- space$groups[[v]]
    j <- match(v, covs)
    if (is.na(j) || !is.matrix(g$contrasts) ||
        !identical(dim(g$contrasts), c(length(g$levels), space_column_counts(space)[j])) ||
        !is.numeric(g$codes) || length(g$codes) != n || anyNA(g$codes) ||
        any(g$codes < 1 | g$codes > length(g$levels))) {
      broken(paste0("its factor '", v, "' does not match its columns of `data$X`"))
    }
  }
  deg <- space$degrees
  if (!passes(check_degrees(deg, bd)) ||
      !is.numeric(d$degrees) || length(d$degrees) != length(deg) ||
      anyNA(d$degrees) || any(d$degrees != deg)) {
    broken("its `degrees` are not an increasing grid 0, 1, ... below basis_dim + 1")
  }
  if (!inherits(space$family, "family") || !is.character(space$family$family) ||
      !is.character(space$family$link)) {
    broken("its `family` is not a family object")
  }
  # The data of a normal space hold the closed form of gaussian() with the
  # identity link alone.
  if (!is_glm_space(space) && !is_normal_family(space$family)) {
    arg_stop("space", "has a ", space$family$family, "() response with ",
             space$family$link, " link but the data of a normal (gaussian, ",
             "identity link) one; build it again with model_space()")
  }
  if (!is.null(d$bfMethod) && !identical(d$bfMethod, "integral") &&
      !identical(d$bfMethod, "laplace")) {
    broken('`data$bfMethod` is not "integral" or "laplace"')
  }
  note_saved_bayes_factor(space)
  invisible(space)
}

# Puts a configuration (vector, or matrix/data frame with one model per row)
# into covariate order, matching names when it has them.
order_by_covariates <- function(names_given, covariates, arg) {
  if (is.null(names_given)) {
    return(seq_along(covariates))
  }
  unknown <- setdiff(names_given, covariates)
  missing <- setdiff(covariates, names_given)
  if (length(unknown) || length(missing) || anyDuplicated(names_given)) {
    msg <- "must be named by the covariates of the space, each once"
    if (length(unknown)) msg <- paste0(msg, "; unknown: ", quote_names(unknown))
    if (length(missing)) msg <- paste0(msg, "; missing: ", quote_names(missing))
    arg_stop(arg, msg)
  }
  match(covariates, names_given)
}

# Checks one model configuration against the space. `grid_only` requires every
# value to be an entry of the grid (searches); otherwise a smooth covariate may
# also take a fractional number of degrees of freedom in (1, basis_dim + 1).
check_config <- function(config, space, arg = "config", grid_only = FALSE) {
  covs <- space$covariates
  if (!is.numeric(config) || is.matrix(config)) {
    arg_stop(arg, "must be a numeric vector with one value per covariate")
  }
  if (length(config) != length(covs)) {
    arg_stop(arg, "has length ", length(config), " but the space has ",
             length(covs), " covariates (", paste(covs, collapse = ", "), ")")
  }
  config <- config[order_by_covariates(names(config), covs, arg)]
  config <- unname(as.numeric(config))
  if (anyNA(config) || any(!is.finite(config))) {
    arg_stop(arg, "must not hold missing or infinite values")
  }
  smooth <- space$data$continuous
  top <- max(space$degrees)
  bad_linear <- !smooth & !(config %in% c(0, 1))
  if (any(bad_linear)) {
    arg_stop(arg, "has values other than 0 and 1 for covariate(s) ",
             quote_names(covs[bad_linear]), ", which may not be smooth")
  }
  if (grid_only) {
    bad <- smooth & !(config %in% space$degrees)
    if (any(bad)) {
      arg_stop(arg, "has value(s) ", paste(format(config[bad]), collapse = ", "),
               " for ", quote_names(covs[bad]), ", not in the grid of degrees (",
               paste(space$degrees, collapse = ", "), ")")
    }
  } else {
    ok <- config %in% c(0, 1) |
      (top >= 2 & config > 1 & config < space$basis_dim + 1 &
         (!is_whole_degree(config) | config <= top))
    bad <- smooth & !ok
    if (any(bad) && top < 2) {
      arg_stop(arg, "has value(s) ", paste(format(config[bad]), collapse = ", "),
               " for ", quote_names(covs[bad]), ": the grid of degrees of this space ",
               "is 0, 1, without splines, so every covariate takes 0 or 1")
    }
    if (any(bad)) {
      arg_stop(arg, "has invalid value(s) ", paste(format(config[bad]), collapse = ", "),
               " for ", quote_names(covs[bad]), ": a smooth covariate ",
               "takes 0, 1, a whole degree up to ", top, " or a fractional degree ",
               "between 1 and basis_dim + 1 = ", space$basis_dim + 1)
    }
  }
  config
}

# Checks a matrix or data frame of configurations (one model per row) of whole
# degrees from the grid and returns it as an integer matrix in covariate order.
check_config_matrix <- function(models, space, arg = "models") {
  covs <- space$covariates
  if (is.data.frame(models)) {
    # A models table can be passed back: keep its covariate columns only.
    keep <- intersect(names(models), covs)
    if (length(keep) == 0L) keep <- names(models)
    models <- as.matrix(models[, keep, drop = FALSE])
  }
  if (is.numeric(models) && is.null(dim(models)) && length(models) == length(covs)) {
    models <- matrix(models, nrow = 1L, dimnames = list(NULL, names(models)))
  }
  if (!is.matrix(models) || !is.numeric(models)) {
    arg_stop(arg, "must be a numeric matrix or data frame with one model per row")
  }
  if (nrow(models) == 0L) {
    arg_stop(arg, "has no rows")
  }
  if (ncol(models) != length(covs)) {
    arg_stop(arg, "has ", ncol(models), " columns but the space has ",
             length(covs), " covariates")
  }
  models <- models[, order_by_covariates(colnames(models), covs, arg), drop = FALSE]
  if (anyNA(models) || (!is.integer(models) && !all(is_whole_degree(models)))) {
    arg_stop(arg, "must hold whole degrees of freedom from the grid")
  }
  smooth <- space$data$continuous
  for (j in seq_along(covs)) {
    allowed <- if (smooth[j]) space$degrees else 0:1
    column <- models[, j]
    # Whole degrees in a grid without gaps need only a range check.
    bad <- if (all(diff(allowed) == 1)) {
      column < min(allowed) | column > max(allowed)
    } else {
      !(column %in% allowed)
    }
    if (any(bad)) {
      arg_stop(arg, "has ", paste(unique(models[bad, j]), collapse = ", "),
               " in column ", quote_names(covs[j]), ", not among its allowed degrees (",
               paste(allowed, collapse = ", "), ")")
    }
  }
  storage.mode(models) <- "integer"
  dimnames(models) <- list(NULL, covs)
  models
}
