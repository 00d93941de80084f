"""The mutant lane (scripts/mutants is its command, and says what it does and its settings), a
module a concern:

  settings   the settings read from the environment, and the lane's log
  catalogue  the mutations each line of the product code gets, and the files they come from
  diff       MUTANTS_DIFF: the lines a change touched, and the mutants on them
  mutate     the lane's copy of the tree, and a mutant planted in it and taken out again
  run        a lane's worker: the copy's build, the tests that see a file, running them
  lanes      several workers at once, and the plan handed out to them
  results    the results table, resumed and written whole after each result, and its summary
  rerun      MUTANTS_RERUN: a table's survivors run again where their lines are now
  main       the command: the plan, its listing, its run
"""
