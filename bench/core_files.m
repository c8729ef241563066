function [tt, bin, core, cleanup] = core_files(count)
  % A random real core of count doubles in a scratch folder, saved by coresave (tt) and by
  % save -binary (bin): the folder goes when the caller lets go of cleanup.
  work = tempname(); mkdir(work);
  cleanup = onCleanup(@() remove_tree(work));
  tt = fullfile(work, 'core.tt');
  bin = fullfile(work, 'core.bin');
  core = randn(count, 1);
  coresave(tt, 1, [1 1], count, core, 0);
  save('-binary', bin, 'core');
end
