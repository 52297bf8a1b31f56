# The two kinds of model space and what R's method dispatch reads from them.
# A normal space (closed-form marginal likelihoods, exact sampler) has class
# c("quillmoor_normal_space", "quillmoor_space"), a generalised one (integrated
# Laplace approximation, Metropolis-Hastings sampler)
# c("quillmoor_glm_space", "quillmoor_space"). The internal generics that do
# what differs between the two dispatch on space_kind() of the space.

space_kind_classes <- c(normal = "quillmoor_normal_space", glm = "quillmoor_glm_space")

# The class of a space of the given kind, "normal" or "glm".
space_class <- function(kind) {
  c(space_kind_classes[[kind]], "quillmoor_space")
}

# A space of the given kind, assembled in one place for both: the native
# data list, what model_space() was given (family, formula, response, the
# grid, g_prior), the covariates with their terms, centres, bases, factor
# levels and groups from the design, and `offset` (the checked offset, or
# NULL when none was given). `computation` and `null_fit` (generalised
# spaces) take their places when given.
new_space <- function(kind, data, family, formula, frame, covariates, design, degrees,
                      basis_dim, g_prior, offset, computation = NULL, null_fit = NULL) {
  names_cov <- names(covariates)
  space <- list(
    data = data,
    family = family,
    formula = formula,
    response = frame$response_name,
    covariates = names_cov,
    terms = covariate_terms(covariates, names_cov, design$data$continuous),
    centres = design$centres,
    basis = design$basis,
    degrees = degrees,
    basis_dim = basis_dim,
    n = frame$n,
    g_prior = g_prior,
    offset = offset)
  if (!is.null(computation)) space$computation <- computation
  space$factor_levels <- factor_levels(covariates)
  space$groups <- factor_groups(covariates)
  if (!is.null(null_fit)) space$null_fit <- null_fit
  structure(space, class = space_class(kind))
}

# What the internal generics dispatch on: the space itself, or for a space
# saved by a version whose spaces had the class "quillmoor_space" alone an
# empty stand-in of the kind its data show (a family list only in the data of
# generalised spaces). The methods receive the space as it is either way.
space_kind <- function(space) {
  if (inherits(space, space_kind_classes)) {
    return(space)
  }
  structure(list(), class = space_class(if (is_glm_space(space)) "glm" else "normal"))
}

# A space's class must be one that model_space() gives (or the older
# "quillmoor_space" alone), and its kind must be that of its data.
check_space_class <- function(space) {
  cls <- class(space)
  known <- list("quillmoor_space", space_class("normal"), space_class("glm"))
  if (!any(vapply(known, identical, logical(1), cls))) {
    arg_stop("space", "has class ", quote_names(cls), ", which is not the class of a ",
             "model space: model_space() gives c(\"quillmoor_normal_space\", ",
             "\"quillmoor_space\") or c(\"quillmoor_glm_space\", \"quillmoor_space\"); ",
             "build it again with model_space()")
  }
  if (inherits(space, space_kind_classes) && is.list(space$data) &&
      inherits(space, "quillmoor_glm_space") != is_glm_space(space)) {
    arg_stop("space", "has class ", quote_names(cls), " but the data of a ",
             if (is_glm_space(space)) "generalised" else "normal",
             " response; build it again with model_space()")
  }
  invisible(space)
}

# The kind of a space as the native searches take it: "glm" for a
# generalised space, "normal" otherwise (read as space_kind() does).
space_kind_name <- function(space) {
  if (inherits(space_kind(space), "quillmoor_glm_space")) "glm" else "normal"
}

# TRUE for a space whose models are evaluated by the generalised code.
is_glm_space <- function(space) {
  !is.null(space$data$family)
}
